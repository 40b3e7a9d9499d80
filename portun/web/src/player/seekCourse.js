// The player's course: whether the viewer wants the episode to play, and
// where the player is taking the media element (the seek it still owes the
// element, whether that seek ends the episode, where an episode that ended
// at its end stands). One state, so that what the viewer asked and where
// the element goes never disagree: a seek asked for while the viewer wants
// the episode paused lands paused, a pause pressed while a seek waits for
// its data lands at the seek's target, and a reload or a recovery that
// starts the element over goes on from where the episode stood.
//
// A new source starts a new course, keeping where the element was going
// only when it plays the same episode (a switch of language, quality,
// provider): a seek owed carries over, and an episode that ended at its end
// goes back there and stays ended.
//
// A seek to the end never reaches a playing element (see endSeek.js): sought
// to its last frame while playing, WebKitGTK's pipeline may rewind to the
// start, and a pause asked for while a playing element seeks does not hold
// until that seek is done. Once the episode ended there, an element found
// back at the start (the pipeline's rewind, or hls.js attaching it anew) is
// taken back to the end.
//
// WebKitGTK's element, paused while it seeks (sought back from the end it
// played through to, or paused by the viewer during a seek), turns itself
// to playing and plays on from where the seek lands, saying "play" with no
// call to play(); the player pauses it again and takes neither that play
// nor its queued "playing" for the viewer's.
import { rewoundFrom, seekPlacement } from './endSeek.js';

// Where the element goes, one of:
//   FREE: nothing owed; the element goes where it plays.
//   { kind: 'seek', at, sent }: a seek to `at` is owed; `sent`: it has been
//     handed to the element.
//   { kind: 'end', at, sent, again }: a seek to the end, to `at` (its last
//     frame or where the end slack starts); the episode ends once the
//     element gets there. `again`: it had ended there already, and goes back
//     (a new source, a recovery, the pipeline's rewind).
//   { kind: 'ended', at }: the episode ended at its end, at `at`, and stays
//     there until the viewer seeks or plays.
// Whether the element is to play there is the viewer's wish, not the course's.
const FREE = Object.freeze({ kind: 'free' });
const seek = (at, sent = false) => Object.freeze({ kind: 'seek', at, sent });
const end = (at, { sent = false, again = false } = {}) => Object.freeze({ kind: 'end', at, sent, again });
const ended = (at) => Object.freeze({ kind: 'ended', at });

// Whether the element stands at a position, give or take what it rounds a
// seek's target to.
const NEAR_S = 0.25;
// A seek to the end asked for where the element already stands.
const THERE_S = 0.05;

// `video`: the media element. `episode`: the episode the page opens on, whose
// first source keeps what was asked of it before. `maySeek(target)`: whether
// the element may be sought now (the seek gate). `complete()`: the stream's
// last segment is in the buffer. `onEndReached({ again })`: a seek to the end
// got there: the episode ends, or, `again`, stands at the end it had reached.
export function createSeekCourse(video, {
  episode = null, maySeek = () => true, complete = () => false, onEndReached = () => {},
} = {}) {
  let now = FREE;
  // Opening the page is asking to watch.
  let wish = 'play';
  // The message of a player that gave up on the source, or null: the
  // element is held paused under it until the viewer tries again, plays or
  // a new source comes (a switch made from the error screen plays if the
  // viewer wanted it to), and neither its pause nor its own play is the
  // viewer's. Nothing else ends it, so the message shows exactly while the
  // player stays given up.
  let failure = null;
  const givenUpNow = () => failure !== null;
  // The episode of the source this course belongs to.
  let episodeOfSource = episode;
  // The positions the player sent the element to since its last seek was
  // done: a "seeking" at any of them is the player's own, whichever of a
  // chain of seeks the element reports (WebKitGTK reports the one it works
  // on, not the last one asked for).
  let sentSince = [];
  // Where the element was last seen standing in this source: hls.js lets
  // go of the element (and its position) before the player hears of it.
  let stood = null;

  const owed = () => (now.kind === 'seek' || now.kind === 'end' ? now.at : null);
  const near = (position) => Math.abs(video.currentTime - position) <= NEAR_S;
  const durationOf = () => (Number.isFinite(video.duration) && video.duration > 0 ? video.duration : NaN);
  const landsPaused = () => wish === 'pause' || givenUpNow();

  // The element stands at the start while the course leads to or stands at
  // the end: the pipeline's rewind (or a new attachment), not the viewer's.
  const rewound = () => rewoundFrom(video, now.kind === 'end' || now.kind === 'ended' ? now.at : null);

  // The element went back to the start after the episode ended at its end:
  // the end is owed again.
  function takeBackRewind() {
    if (now.kind === 'ended' && rewound()) now = end(now.at, { again: true });
  }

  // Pauses the element unless it seeks, and says whether it is paused: a
  // pause asked for while a playing element seeks does not hold, so what
  // needs it paused waits for that seek to be done.
  function pausedUnlessSeeking() {
    if (!video.paused && !video.seeking) video.pause();
    return video.paused;
  }

  // The element plays on its own where the viewer wants it paused at the
  // end of its seek: paused again once that seek is done.
  function holdPaused() {
    if (givenUpNow() || (now.kind === 'seek' && landsPaused())) pausedUnlessSeeking();
  }

  function sendTo(position) {
    sentSince.push(position);
    if (owed() === position) now = now.kind === 'end' ? end(position, { sent: true, again: now.again }) : seek(position, true);
    try {
      video.currentTime = position;
    } catch {
      // Not seekable yet: the owed seek goes on the next news of data.
    }
  }

  const sentHere = () => sentSince.some(near);

  // The element seeks where the player did not send it, after the owed seek
  // reached it, and its "seeking" has not been handled yet: a seek made
  // elsewhere, which wins once that event comes. The pipeline's rewind is no
  // such seek.
  const seekingElsewhere = () => video.seeking && now.sent && !sentHere() && !rewound();

  // The owed seek placed again against what the element holds now: one
  // kept over a new source or a recovery that lands at or past the last
  // frame becomes a seek to the end, and a seek to the end goes to the last
  // frame of what is buffered by now.
  function place() {
    const duration = durationOf();
    if (Number.isNaN(duration)) return;
    const ends = now.kind === 'end';
    const placed = seekPlacement(video, ends ? duration : Math.min(now.at, duration), duration, complete());
    const endsNow = placed.ends || ends;
    // Placed at the end, the episode waits there paused, as at any end.
    if (endsNow && !ends) wish = 'pause';
    if (endsNow === ends && placed.position === now.at) return;
    now = endsNow ? end(placed.position, { again: ends && now.again }) : seek(placed.position);
  }

  // The element starts over (a reload, a recovery, an error): the episode
  // goes on from where it stood unless something is owed already, and what
  // is owed goes to the element anew. Called as it starts over, not before:
  // an element that plays on meanwhile would count as having got there.
  function remember() {
    const at = video.currentTime > 0 ? video.currentTime : stood;
    if (now.kind === 'free' && at > 0) now = seek(at);
    else if (now.kind === 'seek') now = seek(now.at);
    else if (now.kind === 'end') now = end(now.at, { again: now.again });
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
    // The viewer wants the episode to play (the page's opening, the
    // viewer's play, a switch or an episode picked while it played).
    get playWanted() {
      return wish === 'play' && !givenUpNow();
    },
    // The player gave up on the source (giveUp) and nobody asked for more.
    get givenUp() {
      return givenUpNow();
    },
    // What the player said as it gave up, '' while it has not.
    get message() {
      return failure ?? '';
    },
    rewound,

    // Where a relative seek (a key, a button) counts from: where the player
    // takes the element, else where it stands, never the pipeline's rewind.
    from() {
      takeBackRewind();
      return owed() ?? video.currentTime;
    },

    // A seek asked for, to `seconds` of a stream lasting `duration`, which
    // the element is yet to be sent (send). `ended`: the episode shows as
    // ended. A seek to the end leaves the episode waiting there paused.
    // Returns { there } when it asks for the end where the element already
    // is: an ended episode stays as it is, any other ends now.
    ask(seconds, { duration, ended: shownEnded = false }) {
      const known = Number.isFinite(duration) && duration > 0;
      const { position, ends } = seekPlacement(video, Math.min(Math.max(0, seconds), known ? duration : Infinity), duration, complete());
      if (ends && (shownEnded || (!video.seeking && video.currentTime >= position - THERE_S))) {
        if (now.kind !== 'ended') now = FREE;
        return { there: true };
      }
      now = ends ? end(position) : seek(position);
      if (ends) wish = 'pause';
      return { there: false };
    },

    // Where the episode's own resume rule starts it.
    resumeAt(position) {
      now = seek(position);
    },

    // Hands the owed seek to the element. A seek to the end goes only to a
    // paused element, and waits for a seek under way (pursue).
    send() {
      const position = owed();
      if (position === null || (now.kind === 'end' && !pausedUnlessSeeking())) return;
      sendTo(position);
    },

    // News of data: the owed seek goes once the element may be sought; an
    // element that already stands there (sought by hls.js as it started)
    // got there.
    apply() {
      if (owed() === null || video.readyState < 1 || !maySeek(owed()) || seekingElsewhere()) return;
      place();
      if (Math.abs(video.currentTime - now.at) > 0.01) api.send();
      else api.reached();
    },

    // Where the stream starts loading for a source whose playlist lasts
    // `duration`, or null when nothing is owed: the owed seek's position, and
    // for the end (or past it) where the end slack starts, whose segments
    // hold the last frames.
    loadFrom(duration) {
      if (owed() === null) return null;
      const target = now.kind === 'end' ? duration : Math.min(now.at, duration);
      return seekPlacement(video, target, duration, false).position;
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
    // once the data comes. Not so the seeks of hls.js as it starts a new
    // attachment (to its start position, over a gap) before the player could
    // send the element where it owes it, the pipeline's jump back to the
    // start, nor the "seeking" of a seek the player made before its owed
    // one. A seek made elsewhere once the episode ended ends its stay.
    seeking() {
      const own = sentHere();
      takeBackRewind();
      if (now.kind === 'ended' && !near(now.at)) now = FREE;
      if (owed() === null || video.readyState < 1 || rewound() || own || !now.sent) return;
      if (!near(owed())) now = FREE;
    },

    // The element got where it was owed ("seeked", a time update): a seek to
    // the end ends the episode there; a seek that lands paused is done once
    // the element waits there paused.
    reached() {
      if (!video.seeking) sentSince = [];
      if (video.readyState >= 1 && video.currentTime > 0 && !rewound()) stood = video.currentTime;
      if (owed() === null || video.seeking || !near(owed()) || (landsPaused() && !video.paused)) return;
      if (now.kind === 'end') {
        const { again } = now;
        now = ended(now.at);
        onEndReached({ again });
      } else now = FREE;
    },

    // Whether the element's "play" or "playing" that just came is the
    // viewer's (a control outside the page's own: the picture-in-picture
    // window, a media key), which then wants it to play. Not while the
    // player takes the episode to its end or to a place where it waits
    // paused, nor the pipeline's as it rewinds; nor one that comes once the
    // element was paused again (its own, queued before the player's pause).
    elementPlays() {
      const viewers = !givenUpNow() && !video.paused && !(now.kind === 'end' || (now.kind === 'seek' && landsPaused()) || rewound());
      if (viewers) wish = 'play';
      return viewers;
    },

    // The element's "pause": the viewer's (a control outside the page's
    // own) unless the element has no frame to show (WebKitGTK's element
    // says "pause" on its own while it seeks where it has no data), has
    // ended, or has failed (an element pauses right after its error).
    elementPauses() {
      if (givenUpNow() || video.readyState < 2 || video.ended || video.error) return false;
      wish = 'pause';
      return true;
    },

    // The viewer plays: an episode that ended stays there no more, and an
    // owed seek lands playing.
    viewerPlays() {
      wish = 'play';
      failure = null;
      if (now.kind === 'ended') now = FREE;
    },

    // The viewer pauses. A seek under way that the player did not make (the
    // seek bar's own, a script's) lands paused at its target all the same.
    viewerPauses() {
      wish = 'pause';
      if (now.kind === 'free' && video.seeking) now = seek(video.currentTime, true);
    },

    // The browser refused to play: nobody wants the episode to play until
    // the viewer asks.
    stopWanting() {
      wish = 'pause';
    },

    // The episode ended where the element stands, however it got there
    // (played through, stopped short of the end of its stream, a seek to the
    // end): it stays there, paused, until the viewer seeks or plays.
    endedHere() {
      wish = 'pause';
      if (now.kind !== 'ended') now = ended(video.currentTime);
    },

    // The element starts over now (the engine's stale source reloaded, hls.js
    // attaching it anew after a media error, the element loaded again after
    // its own error), or failed for good: the episode goes on from where it
    // stood.
    restart: remember,

    // "Try again" after an error: the viewer asks to watch, from where the
    // episode stood or was going.
    tryAgain() {
      remember();
      wish = 'play';
      failure = null;
    },

    // The player gives up on the source and says `message`: the episode
    // stands where it stood, for "try again" to go on from, and the element
    // is paused, again once a seek under way is done if need be.
    giveUp(message) {
      remember();
      failure = String(message ?? '');
      pausedUnlessSeeking();
    },

    // A new source, of `episode`: nothing of the old one's course stays.
    // Another episode starts by its own resume rule; the same one goes on
    // to the owed seek, else from where the element stands, and one that
    // ended at its end goes back there. Called before the old source lets
    // go of the element. Returns whether the episode is the same.
    newSource(episode) {
      const same = episode === episodeOfSource;
      const standing = now.kind === 'ended' ? now.at : video.currentTime;
      const position = owed() ?? (standing > 0 ? standing : null);
      if (!same || position === null) now = FREE;
      else if (now.kind === 'end' || now.kind === 'ended') now = end(position, { again: now.kind === 'ended' || now.again });
      else now = seek(position);
      episodeOfSource = episode;
      failure = null;
      sentSince = [];
      stood = null;
      return same;
    },
  };
  return api;
}
