// Where the player is taking the media element: the seek it still owes the
// element, whether that seek ends the episode, where an episode that ended at
// its end stands, and where the element was last sent. One source's course:
// a new source starts a new one, keeping where the element was going only
// when it plays the same episode (a switch of language, quality, provider).
//
// A seek to the end never reaches a playing element (see endSeek.js): sought
// to its last frame while playing, WebKitGTK's pipeline may rewind to the
// start, and a pause asked for while a playing element seeks does not hold
// until that seek is done. Once the episode ended there, an element found
// back at the start (the pipeline's rewind, or hls.js attaching it anew) is
// taken back to the end.
//
// A seek asked for while the element waits paused lands paused. WebKitGTK's
// element, paused at the end it played through to and sought back from
// there, turns itself to playing as the seek starts (it says "play" with no
// call to play()) and plays on from where the seek lands; the player pauses
// it again.
import { rewoundFrom, seekPlacement } from './endSeek.js';

// The course, one of:
//   FREE: nothing owed; the element goes where it plays.
//   { kind: 'seek', at, paused }: a seek to `at` is owed; `paused`: the
//     element is to wait there paused.
//   { kind: 'end', at }: a seek to the end, to `at` (its last frame or where
//     the end slack starts); the episode ends once the element gets there.
//   { kind: 'ended', at }: the episode ended at its end, at `at`, and stays
//     there until the viewer seeks or plays.
const FREE = Object.freeze({ kind: 'free' });
const course = (kind, at, paused = false) => Object.freeze({ kind, at, paused });

// Whether the element stands at a position, give or take what it rounds a
// seek's target to.
const NEAR_S = 0.25;
// A seek to the end asked for where the element already stands.
const THERE_S = 0.05;

// `video`: the media element. `episode`: the episode the page opens on, whose
// first source keeps what was asked of it before. `maySeek(target)`: whether the element may be
// sought now (the seek gate). `complete()`: the stream's last segment is in
// the buffer. `onEndAhead()`: the course now leads to the end, where the
// episode waits paused: the viewer's wish to play goes. `onEndReached()`: a
// seek to the end got there: the episode ends.
export function createSeekCourse(video, {
  episode = null, maySeek = () => true, complete = () => false, onEndAhead = () => {}, onEndReached = () => {},
} = {}) {
  let now = FREE;
  // The episode of the source this course belongs to.
  let episodeOfSource = episode;
  // Where the element was last sent: by the player, or elsewhere as its
  // "seeking" reported. Null until a seek of this source.
  let sent = null;

  const owed = () => (now.kind === 'seek' || now.kind === 'end' ? now.at : null);
  const near = (position) => Math.abs(video.currentTime - position) <= NEAR_S;
  const durationOf = () => (Number.isFinite(video.duration) && video.duration > 0 ? video.duration : NaN);

  // The element stands at the start while the course leads to or stands at
  // the end: the pipeline's rewind (or a new attachment), not the viewer's.
  const rewound = () => rewoundFrom(video, now.kind === 'end' || now.kind === 'ended' ? now.at : null);

  // The element went back to the start after the episode ended at its end:
  // the end is owed again.
  function takeBackRewind() {
    if (now.kind === 'ended' && rewound()) now = course('end', now.at);
  }

  // Pauses the element unless it seeks, and says whether it is paused: a
  // pause asked for while a playing element seeks does not hold, so what
  // needs it paused waits for that seek to be done.
  function pausedUnlessSeeking() {
    if (!video.paused && !video.seeking) video.pause();
    return video.paused;
  }

  // The element plays on its own where the course keeps it paused: paused
  // again once its seek is done.
  function holdPaused() {
    if (now.kind === 'seek' && now.paused) pausedUnlessSeeking();
  }

  function sendTo(position) {
    sent = position;
    try {
      video.currentTime = position;
    } catch {
      // Not seekable yet: the owed seek goes on the next news of data.
    }
  }

  // The element seeks where the player did not send it, and its "seeking"
  // has not been handled yet: a seek made elsewhere, which wins once that
  // event comes. The pipeline's rewind is no such seek.
  const seekingElsewhere = () => video.seeking && sent !== null && !near(sent) && !rewound();

  // The owed seek placed again against what the element holds now: one
  // kept over a new source or a recovery that lands at or past the last
  // frame becomes a seek to the end, and a seek to the end goes to the last
  // frame of what is buffered by now.
  function place() {
    const duration = durationOf();
    if (Number.isNaN(duration)) return;
    const ends = now.kind === 'end';
    const placed = seekPlacement(video, ends ? duration : Math.min(now.at, duration), duration, complete());
    if (placed.ends && !ends) onEndAhead();
    now = course(placed.ends || ends ? 'end' : 'seek', placed.position, now.paused);
  }

  const api = {
    // The position owed to the element, or null.
    get pending() {
      return owed();
    },
    // The course leads to the end.
    get endAhead() {
      return now.kind === 'end';
    },
    rewound,
    // Whether the element's "play" or "playing" that just came is the
    // viewer's. Not while the player takes the episode to its end or to a
    // place where it waits paused, nor the pipeline's as it rewinds; nor one
    // that comes once the element was paused again (its own, queued before
    // the player's pause).
    playedByViewer: () => !video.paused && !(now.kind === 'end' || (now.kind === 'seek' && now.paused) || rewound()),

    // Where a relative seek (a key, a button) counts from: where the player
    // takes the element, else where it stands, never the pipeline's rewind.
    from() {
      takeBackRewind();
      return owed() ?? video.currentTime;
    },

    // A seek asked for, to `seconds` of a stream lasting `duration`, which
    // the element is yet to be sent (send). `ended`: the episode shows as
    // ended; `paused`: the element waits paused and nobody asked it to
    // play, so it lands paused. Returns { there } when it asks for the end
    // where the element already is: an ended episode stays as it is, any
    // other ends now.
    ask(seconds, { duration, ended = false, paused = false }) {
      const known = Number.isFinite(duration) && duration > 0;
      const { position, ends } = seekPlacement(video, Math.min(Math.max(0, seconds), known ? duration : Infinity), duration, complete());
      if (ends && (ended || (!video.seeking && video.currentTime >= position - THERE_S))) {
        if (now.kind !== 'ended') now = FREE;
        return { there: true };
      }
      now = course(ends ? 'end' : 'seek', position, paused);
      if (ends) onEndAhead();
      return { there: false };
    },

    // Where the episode's own resume rule starts it.
    resumeAt(position) {
      now = course('seek', position);
    },

    // Hands the owed seek to the element. A seek to the end goes only to a
    // paused element, and waits for a seek under way (pursue).
    send() {
      const position = owed();
      if (position === null || (now.kind === 'end' && !pausedUnlessSeeking())) return;
      sendTo(position);
    },

    // News of data: the owed seek goes once the element may be sought.
    apply() {
      if (owed() === null || video.readyState < 1 || !maySeek(owed()) || seekingElsewhere()) return;
      place();
      if (Math.abs(video.currentTime - now.at) > 0.01) api.send();
    },

    // What the element's events owe the course: a seek to the end held back
    // behind another seek goes once that one is done, an element found back
    // at the start after the episode ended there goes back to the end, and
    // one that plays on its own where it is to wait paused is paused again.
    pursue() {
      takeBackRewind();
      if (now.kind === 'end') api.apply();
      holdPaused();
    },

    // The element's "seeking". A seek made elsewhere (a script, the
    // picture-in-picture window) after the player's own reached the element
    // wins: the player must not pull the playhead back to its own target
    // once the data comes. The pipeline's jump back to the start is no such
    // seek, nor is the "seeking" of a seek the player made before its owed
    // one, and a seek made elsewhere once the episode ended ends its stay.
    seeking() {
      const ownEarlier = sent !== null && near(sent);
      sent = video.currentTime;
      takeBackRewind();
      if (now.kind === 'ended' && !near(now.at)) now = FREE;
      if (owed() === null || video.readyState < 1 || rewound() || ownEarlier) return;
      if (!near(owed())) now = FREE;
    },

    // The element got where it was owed ("seeked", a time update): a seek to
    // the end ends the episode there.
    reached() {
      if (owed() === null || video.seeking || !near(owed()) || (now.paused && !video.paused)) return;
      if (now.kind === 'end') {
        now = course('ended', now.at);
        onEndReached();
      } else now = FREE;
    },

    // The viewer plays: an episode that ended stays there no more, and an
    // owed seek lands playing.
    played() {
      if (now.kind === 'ended') now = FREE;
      else if (now.kind === 'seek') now = course('seek', now.at);
    },

    // Loads go again from where the element was (a reload, a recovery): the
    // position is owed unless something is already.
    remember() {
      if (now.kind === 'free' && video.currentTime > 0) now = course('seek', video.currentTime);
    },

    // A new source, of `episode`: nothing of the old one's course stays.
    // Another episode starts by its own resume rule; the same one goes on
    // to the owed seek, else from where the element stands. Called before
    // the old source lets go of the element.
    newSource(episode) {
      const same = episode === episodeOfSource;
      const position = owed() ?? (video.currentTime > 0 ? video.currentTime : null);
      now = same && position !== null ? course(now.kind === 'end' ? 'end' : 'seek', position) : FREE;
      episodeOfSource = episode;
      sent = null;
    },
  };
  return api;
}
