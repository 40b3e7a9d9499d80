import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createSeekCourse } from '../../src/player/seekCourse.js';

// A media element as far as the course reads and moves it. Every position
// the course sends it to is kept; `land(t)` finishes a seek there, `jump(t)`
// starts one the course did not make (a script, the pipeline's rewind,
// hls.js as it starts a new attachment) or reads where a seek under way is
// (WebKitGTK reports the seek it works on, not the last one asked for).
// `mayBeSought`: the seek gate, closed while a new attachment prerolls.
function fakeElement({ at = 100, duration = 180, ranges = [[0, 180]], paused = false, readyState = 4 } = {}) {
  let position = at;
  return {
    duration,
    paused,
    readyState,
    seeking: false,
    error: null,
    mayBeSought: true,
    sent: [],
    pauses: 0,
    buffered: { get length() { return ranges.length; }, start: (i) => ranges[i][0], end: (i) => ranges[i][1] },
    get currentTime() { return position; },
    set currentTime(value) {
      this.sent.push(value);
      position = value;
      this.seeking = true;
    },
    pause() {
      this.pauses += 1;
      this.paused = true;
    },
    land(value = position) {
      position = value;
      this.seeking = false;
    },
    jump(value) {
      position = value;
      this.seeking = true;
    },
  };
}

// What the player does with the course: its keys and its handlers of the
// element's events, as the controller and the episode flow call them.
function drive(video, { complete = true } = {}) {
  const calls = { endReached: 0, endedAgain: 0, viewersPlay: [] };
  const course = createSeekCourse(video, {
    episode: 'episode 3',
    maySeek: () => video.mayBeSought,
    complete: () => complete,
    onEndReached: ({ again }) => {
      calls.endReached += 1;
      if (again) calls.endedAgain += 1;
    },
  });
  // The fake's viewer never asked a paused element to play.
  if (video.paused) course.viewerPauses();
  let ended = false;
  const steps = {
    // A seek asked for: sent at once where the element may be sought, else
    // once news of data comes (as the controller's seekTo).
    ask: (seconds) => {
      if (!course.ask(seconds, { duration: video.duration, ended }).there && video.mayBeSought) course.send();
    },
    key: (by) => steps.ask(course.from() + by),
    land: (at) => video.land(at),
    jump: (at) => video.jump(at),
    // The element (or hls.js's recovery, or a reload) attaches anew: nothing
    // yet, then data; it may be sought once it prerolled.
    reattach: () => {
      video.land(0);
      Object.assign(video, { readyState: 0, paused: true, error: null, mayBeSought: false });
    },
    preroll: () => {
      video.mayBeSought = true;
      steps.data();
    },
    seeking: () => course.seeking(),
    seeked: () => {
      course.pursue();
      course.reached();
    },
    timeupdate: () => {
      if (!video.seeking) course.pursue();
      course.reached();
    },
    data: () => {
      video.readyState = Math.max(video.readyState, 2);
      course.pursue();
      course.apply();
    },
    // The element says "play": the viewer's, or its own.
    play: () => {
      video.paused = false;
      calls.viewersPlay.push(course.elementPlays());
      course.pursue();
    },
    // Its "playing", queued before the player paused it again.
    queuedPlaying: () => calls.viewersPlay.push(course.elementPlays()),
    // The element fails (a segment that does not decode), says "pause" right
    // after, and the episode is to go on from where it stood.
    fail: () => {
      video.error = { code: 3 };
      course.restart();
      video.paused = true;
      course.elementPauses();
    },
    // Another source: of the same episode (a switch), or of another.
    newEpisode: () => course.newSource('episode 2'),
    sameEpisode: () => course.newSource('episode 3'),
    resume: (at) => course.resumeAt(at),
    // The stream's loads start the element over (a 409 reload, a media
    // recovery): where it stood is remembered before it lets go.
    restart: () => course.restart(),
    viewerPlays: () => course.viewerPlays(),
    // The viewer pauses: the element pauses (WebKitGTK's may play on by
    // itself once its seek is done: the step "play").
    viewerPauses: () => {
      course.viewerPauses();
      video.pause();
    },
    tryAgain: () => course.tryAgain(),
    // The player gives up on the source and shows the message.
    giveUp: () => course.giveUp('playback was interrupted'),
    // The element played through to its end, or stopped short of it: the
    // player ends the episode where it stands.
    endsHere: () => course.endedHere(),
  };
  const run = (list) => {
    for (const [name, arg] of list) {
      steps[name](arg);
      ended = calls.endReached > 0 && course.pending === null && !course.endAhead;
    }
  };
  return { course, calls, run };
}

const END = 179.8; // the last frame of a three-minute stream buffered to its end
const plainEnd = { endReached: 0 };

test('where the player takes the element, event by event', () => {
  const rows = [
    // name, element, steps, expected: where it was sent, what is owed, the end's calls, and what a key counts from
    ['a plain seek lands and is owed no more', {}, [['ask', 30], ['seeking'], ['land'], ['seeked']],
      { sent: [30], pending: null, ...plainEnd, from: 30 }],
    ['chained seeks: the first one\'s events do not drop the second', {},
      [['ask', 30], ['key', 10], ['seeking'], ['seeked'], ['seeking'], ['land', 40], ['seeked']],
      { sent: [30, 40], pending: null, ...plainEnd, from: 40 }],
    ['a seek made elsewhere after the player\'s own wins', {}, [['ask', 30], ['seeking'], ['jump', 50], ['seeking'], ['data']],
      { sent: [30], pending: null, ...plainEnd, from: 50 }],
    ['to the end while playing: paused first, then sent to the last frame, and the episode ends there', {},
      [['ask', 180], ['seeking'], ['land'], ['seeked']],
      { sent: [END], pauses: 1, pending: null, wantsPlay: false, endReached: 1, from: END }],
    ['to the end while paused: sent at once', { paused: true }, [['ask', 180], ['land'], ['seeked']],
      { sent: [END], pauses: 0, pending: null, wantsPlay: false, endReached: 1, from: END }],
    ['to the end while a playing element seeks elsewhere: it waits for that "seeked"', {},
      [['ask', 120], ['key', 70], ['land', 120], ['seeked'], ['land'], ['seeked']],
      { sent: [120, END], pauses: 1, pending: null, wantsPlay: false, endReached: 1, from: END }],
    ['to the end, the end not yet buffered: where the end slack starts', { ranges: [[0, 60]] },
      [['ask', 180], ['land'], ['seeked']],
      { sent: [178.5], pending: null, wantsPlay: false, endReached: 1, from: 178.5 }],
    ['the element\'s own "play" during a seek to the end is not the viewer\'s', {},
      [['ask', 180], ['play']],
      { sent: [END], pending: END, viewersPlay: [false], wantsPlay: false, endReached: 0, from: END }],
    ['the pipeline rewinds to the start during the seek to the end: sought again, and it ends there', {},
      [['ask', 180], ['jump', 0], ['seeking'], ['land', 0], ['seeked'], ['land'], ['seeked']],
      { sent: [END, END], pending: null, wantsPlay: false, endReached: 1, from: END }],
    ['the pipeline rewinds after the episode ended at its end: back to the end, a key counts from there', {},
      [['ask', 180], ['land'], ['seeked'], ['jump', 0], ['land', 0], ['timeupdate'], ['land'], ['seeked']],
      { sent: [END, END], pending: null, wantsPlay: false, endReached: 2, endedAgain: 1, from: END }],
    ['a seek back to the start once ended is the viewer\'s: it lands there', {},
      [['ask', 180], ['land'], ['seeked'], ['ask', 0], ['seeking'], ['land'], ['seeked'], ['timeupdate'], ['play']],
      { sent: [END, 0], pending: null, viewersPlay: [true], wantsPlay: true, endReached: 1, from: 0 }],
    ['the end asked for again once ended changes nothing', {},
      [['ask', 180], ['land'], ['seeked'], ['key', 10], ['key', 10]],
      { sent: [END], pending: null, wantsPlay: false, endReached: 1, from: END }],
    ['the viewer plays again once ended: a rewind is then no longer undone', { paused: true },
      [['ask', 180], ['land'], ['seeked'], ['viewerPlays'], ['jump', 0], ['land', 0], ['timeupdate']],
      { sent: [END], pending: null, wantsPlay: true, endReached: 1, from: 0 }],
    ['sought back from the end it played through to, the element plays on its own: paused again once its seek is done',
      { at: 180, paused: true },
      [['ask', 0], ['play'], ['seeking'], ['land', 0], ['seeked'], ['queuedPlaying'], ['timeupdate']],
      { sent: [0], pauses: 1, waitsPaused: true, pending: null, viewersPlay: [false, false], ...plainEnd, from: 0 }],
    ['the viewer plays while a paused element\'s seek is under way: it lands playing', { at: 60, paused: true },
      [['ask', 30], ['viewerPlays'], ['play'], ['land', 30], ['seeked']],
      { sent: [30], pauses: 0, waitsPaused: false, pending: null, viewersPlay: [true], ...plainEnd, from: 30 }],
    ['a recovery that attaches the element anew after the end: back to the end', {},
      [['ask', 180], ['land'], ['seeked'], ['reattach'], ['preroll'], ['land'], ['seeked']],
      { sent: [END, END], pending: null, wantsPlay: false, endReached: 2, endedAgain: 1, from: END }],
    ['a recovery that starts the element over: back where it was', { at: 42 },
      [['restart'], ['reattach'], ['preroll'], ['land'], ['seeked']],
      { sent: [42], pending: null, ...plainEnd, from: 42 }],
    ['a new episode drops a seek still under way', {},
      [['ask', 90], ['seeking'], ['newEpisode'], ['reattach'], ['preroll'], ['timeupdate']],
      { sent: [90], pending: null, ...plainEnd, from: 0 }],
    ['a new episode drops a seek to the end still under way', {},
      [['ask', 120], ['key', 70], ['newEpisode'], ['reattach'], ['preroll'], ['play']],
      { sent: [120], pending: null, viewersPlay: [true], wantsPlay: true, endReached: 0, from: 0 }],
    ['a new episode drops the end it ended at', {},
      [['ask', 180], ['land'], ['seeked'], ['newEpisode'], ['reattach'], ['preroll'], ['timeupdate']],
      { sent: [END], pending: null, wantsPlay: false, endReached: 1, from: 0 }],
    ['a new episode starts where its own resume puts it', {},
      [['ask', 90], ['newEpisode'], ['reattach'], ['resume', 12], ['preroll']],
      { sent: [90, 12], pending: 12, ...plainEnd, from: 12 }],
    ['a switch of the same episode keeps a seek under way', {},
      [['ask', 90], ['sameEpisode'], ['reattach'], ['preroll']],
      { sent: [90, 90], pending: 90, ...plainEnd, from: 90 }],
    ['a switch of the same episode keeps where the element stands', { at: 42 },
      [['sameEpisode'], ['reattach'], ['preroll'], ['land'], ['seeked']],
      { sent: [42], pending: null, ...plainEnd, from: 42 }],
    ['a switch of the same episode keeps a seek to the end, which ends it there', {},
      [['ask', 120], ['key', 70], ['sameEpisode'], ['reattach'], ['preroll'], ['land'], ['seeked']],
      { sent: [120, END], pending: null, wantsPlay: false, endReached: 1, from: END }],
    ['a pause while a seek waits for its data: it lands paused at the target', { at: 60 },
      [['ask', 90], ['viewerPauses'], ['seeking'], ['land', 90], ['seeked']],
      { sent: [90], pauses: 1, waitsPaused: true, wantsPlay: false, pending: null, ...plainEnd, from: 90 }],
    ['a pause during a seek that the element plays on from by itself (WebKitGTK): paused again, and its play is not the viewer\'s',
      { at: 60 },
      [['ask', 90], ['viewerPauses'], ['seeking'], ['play'], ['land', 90], ['seeked'], ['queuedPlaying'], ['timeupdate']],
      { sent: [90], pauses: 2, waitsPaused: true, viewersPlay: [false, false], wantsPlay: false, pending: null, ...plainEnd, from: 90 }],
    ['a pause during a seek the player did not make: it lands paused there too', { at: 60 },
      [['jump', 90], ['viewerPauses'], ['seeking'], ['play'], ['land', 90], ['seeked']],
      { sent: [], pauses: 2, waitsPaused: true, viewersPlay: [false], wantsPlay: false, pending: null, ...plainEnd, from: 90 }],
    ['a pause during a seek to the end held back behind another: it still ends there, paused', {},
      [['ask', 120], ['key', 70], ['viewerPauses'], ['play'], ['land', 120], ['seeked'], ['land'], ['seeked']],
      { sent: [120, END], pauses: 2, waitsPaused: true, viewersPlay: [false], wantsPlay: false, pending: null, endReached: 1, from: END }],
    ['"try again" after a paused seek failed: the viewer asks to watch, from the seek\'s target', { at: 60, paused: true },
      [['ask', 90], ['fail'], ['tryAgain'], ['reattach'], ['data'], ['jump', 0.1], ['seeking'], ['land', 0.1], ['preroll'], ['land'], ['seeked']],
      { sent: [90, 90], wantsPlay: true, pending: null, ...plainEnd, from: 90 }],
    ['the element fails while playing: its pause after the error is not the viewer\'s, and it goes on from where it stood',
      { at: 42 },
      [['fail'], ['reattach'], ['preroll'], ['land'], ['seeked']],
      { sent: [42], wantsPlay: true, pending: null, ...plainEnd, from: 42 }],
    ['a reload or a media recovery mid-episode: hls.js\'s own seeks as it starts the new attachment do not drop where it stood',
      { at: 42 },
      [['restart'], ['reattach'], ['data'], ['jump', 0.1], ['seeking'], ['land', 0.1], ['jump', 12], ['seeking'], ['land', 12],
        ['preroll'], ['land'], ['seeked']],
      { sent: [42], wantsPlay: true, pending: null, ...plainEnd, from: 42 }],
    ['a recovery hls.js starts by itself: the element lost its position before the player heard, which goes on from where it was last seen',
      { at: 42 },
      [['timeupdate'], ['reattach'], ['restart'], ['preroll'], ['land'], ['seeked']],
      { sent: [42], wantsPlay: true, pending: null, ...plainEnd, from: 42 }],
    ['a reload or a media recovery once ended: back at the end, ended there again', {},
      [['ask', 180], ['land'], ['seeked'], ['restart'], ['reattach'], ['data'], ['jump', 0.1], ['seeking'], ['land', 0.1],
        ['preroll'], ['land'], ['seeked']],
      { sent: [END, END], wantsPlay: false, pending: null, endReached: 2, endedAgain: 1, from: END }],
    ['a reload after the episode played through to its end: back at its last frame, ended there again', { at: 179.9 },
      [['endsHere'], ['restart'], ['reattach'], ['preroll'], ['land'], ['seeked']],
      { sent: [END], wantsPlay: false, pending: null, endReached: 1, endedAgain: 1, from: END }],
    ['a seek asked just after a new source of the same episode wins over hls.js\'s seek to the old position', { at: 42 },
      [['sameEpisode'], ['reattach'], ['ask', 90], ['data'], ['jump', 42], ['seeking'], ['land', 42], ['preroll'], ['land'], ['seeked']],
      { sent: [90], wantsPlay: true, pending: null, ...plainEnd, from: 90 }],
    ['a new source of the same episode with a seek owed while paused: it lands paused there', { at: 60, paused: true },
      [['ask', 90], ['sameEpisode'], ['reattach'], ['preroll'], ['play'], ['land'], ['seeked'], ['timeupdate']],
      { sent: [90, 90], pauses: 1, waitsPaused: true, viewersPlay: [false], wantsPlay: false, pending: null, ...plainEnd, from: 90 }],
    ['a new source of the same episode once ended: back at the end, ended there again', {},
      [['ask', 180], ['land'], ['seeked'], ['sameEpisode'], ['reattach'], ['preroll'], ['land'], ['seeked']],
      { sent: [END, END], wantsPlay: false, pending: null, endReached: 2, endedAgain: 1, from: END }],
    // WebKitGTK's element does not hold a pause while it seeks, and plays on
    // by itself once the seek is done: the course pauses it again, the
    // message stays, and "try again" goes on from where it stood.
    ['giving up while the element seeks: paused once the seek is done, its own play is nobody\'s, and "try again" goes on from there',
      {}, [['ask', 110], ['giveUp'], ['land'], ['seeked'], ['play'], ['tryAgain']],
      { sent: [110], pauses: 2, viewersPlay: [false], wantsPlay: true, pending: 110, ...plainEnd, from: 110 }],
    ['giving up while it plays: paused at once, and "try again" goes on from there', {},
      [['giveUp'], ['play'], ['queuedPlaying'], ['tryAgain']],
      { sent: [], pauses: 2, viewersPlay: [false, false], wantsPlay: true, pending: 100, ...plainEnd, from: 100 }],
    ['a seek asked while the "seeking" of earlier ones comes, reporting the first target (right, right, "l")',
      { at: 160 },
      [['key', 5], ['key', 5], ['jump', 165], ['seeking'], ['key', 10], ['land', 170], ['seeked'], ['land'], ['seeked']],
      { sent: [165, 170, END], pauses: 1, wantsPlay: false, pending: null, endReached: 1, from: END }],
  ];
  for (const [name, element, list, expected] of rows) {
    const video = fakeElement(element);
    const { course, calls, run } = drive(video);
    run(list);
    const seen = {
      sent: video.sent,
      pending: course.pending,
      endReached: calls.endReached,
      from: course.from(),
      ...('pauses' in expected ? { pauses: video.pauses } : {}),
      ...('viewersPlay' in expected ? { viewersPlay: calls.viewersPlay } : {}),
      ...('waitsPaused' in expected ? { waitsPaused: video.paused } : {}),
      ...('wantsPlay' in expected ? { wantsPlay: course.playWanted } : {}),
      ...('endedAgain' in expected ? { endedAgain: calls.endedAgain } : {}),
    };
    assert.deepEqual(seen, expected, name);
  }
});

test('a seek owed before the element can be sought waits, and goes once it may', () => {
  const video = fakeElement({ readyState: 1 });
  let may = false;
  const course = createSeekCourse(video, { maySeek: () => may });
  course.resumeAt(60);
  course.apply();
  assert.deepEqual(video.sent, []);
  may = true;
  course.apply();
  assert.deepEqual(video.sent, [60]);
});

test('a position kept over a switch that lands past the last frame becomes a seek to the end, where the episode waits paused', () => {
  const video = fakeElement({ at: 179.95 });
  const course = createSeekCourse(video, { episode: 3, complete: () => true });
  course.newSource(3);
  video.land(0);
  course.apply();
  assert.deepEqual({ sent: video.sent, wantsPlay: course.playWanted, ahead: course.endAhead }, { sent: [END], wantsPlay: false, ahead: true });
});

// The message is the course's own: what the element does under it, the
// page's hints included, never takes it away; only "try again", the viewer's
// play and a new source do.
test('the message shows exactly while the player stays given up', () => {
  const ends = [
    ['"try again"', (course) => course.tryAgain()],
    ['the viewer plays', (course) => course.viewerPlays()],
    ['a new source of the same episode', (course) => course.newSource('episode 1')],
    ['a new source of another episode', (course) => course.newSource('episode 2')],
  ];
  for (const [name, end] of ends) {
    const video = fakeElement({ at: 40 });
    const course = createSeekCourse(video, { episode: 'episode 1' });
    assert.equal(course.message, '', 'nothing said before');
    course.giveUp('playback was interrupted');
    // The element plays again on its own, pauses, is attached anew.
    video.paused = false;
    course.elementPlays();
    video.paused = true;
    course.elementPauses();
    course.restart();
    course.pursue();
    assert.deepEqual([course.message, course.givenUp, course.playWanted], ['playback was interrupted', true, false], name);
    end(course);
    assert.deepEqual([course.message, course.givenUp], ['', false], name);
  }
});
