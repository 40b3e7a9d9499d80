import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createSeekCourse } from '../../src/player/seekCourse.js';

// A media element as far as the course reads and moves it. Every position
// the course sends it to is kept; `land(t)` finishes a seek there, `jump(t)`
// starts one the course did not make (a script, the pipeline's rewind).
function fakeElement({ at = 100, duration = 180, ranges = [[0, 180]], paused = false, readyState = 4 } = {}) {
  let position = at;
  return {
    duration,
    paused,
    readyState,
    seeking: false,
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
  const calls = { endAhead: 0, endReached: 0, viewersPlay: [] };
  const course = createSeekCourse(video, {
    episode: 'episode 3',
    complete: () => complete,
    onEndAhead: () => { calls.endAhead += 1; },
    onEndReached: () => { calls.endReached += 1; },
  });
  let ended = false;
  const steps = {
    // The fake's viewer never asked to play a paused element.
    ask: (seconds) => {
      if (!course.ask(seconds, { duration: video.duration, ended, paused: video.paused }).there) course.send();
    },
    key: (by) => steps.ask(course.from() + by),
    land: (at) => video.land(at),
    jump: (at) => video.jump(at),
    // The element (or hls.js's recovery) attaches anew: nothing yet, then data.
    reattach: () => {
      video.land(0);
      Object.assign(video, { readyState: 0, paused: true });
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
      calls.viewersPlay.push(course.playedByViewer());
      course.pursue();
    },
    // Its "playing", queued before the player paused it again.
    queuedPlaying: () => calls.viewersPlay.push(course.playedByViewer()),
    // Another source: of the same episode (a switch), or of another.
    newEpisode: () => course.newSource('episode 2'),
    sameEpisode: () => course.newSource('episode 3'),
    resume: (at) => course.resumeAt(at),
    remember: () => course.remember(),
    viewerPlays: () => course.played(),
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
const plainEnd = { endAhead: 0, endReached: 0 };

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
      { sent: [END], pauses: 1, pending: null, endAhead: 1, endReached: 1, from: END }],
    ['to the end while paused: sent at once', { paused: true }, [['ask', 180], ['land'], ['seeked']],
      { sent: [END], pauses: 0, pending: null, endAhead: 1, endReached: 1, from: END }],
    ['to the end while a playing element seeks elsewhere: it waits for that "seeked"', {},
      [['ask', 120], ['key', 70], ['land', 120], ['seeked'], ['land'], ['seeked']],
      { sent: [120, END], pauses: 1, pending: null, endAhead: 1, endReached: 1, from: END }],
    ['to the end, the end not yet buffered: where the end slack starts', { ranges: [[0, 60]] },
      [['ask', 180], ['land'], ['seeked']],
      { sent: [178.5], pending: null, endAhead: 1, endReached: 1, from: 178.5 }],
    ['the element\'s own "play" during a seek to the end is not the viewer\'s', {},
      [['ask', 180], ['play']],
      { sent: [END], pending: END, viewersPlay: [false], endAhead: 1, endReached: 0, from: END }],
    ['the pipeline rewinds to the start during the seek to the end: sought again, and it ends there', {},
      [['ask', 180], ['jump', 0], ['seeking'], ['land', 0], ['seeked'], ['land'], ['seeked']],
      { sent: [END, END], pending: null, endAhead: 1, endReached: 1, from: END }],
    ['the pipeline rewinds after the episode ended at its end: back to the end, a key counts from there', {},
      [['ask', 180], ['land'], ['seeked'], ['jump', 0], ['land', 0], ['timeupdate'], ['land'], ['seeked']],
      { sent: [END, END], pending: null, endAhead: 1, endReached: 2, from: END }],
    ['a seek back to the start once ended is the viewer\'s: it lands there', {},
      [['ask', 180], ['land'], ['seeked'], ['ask', 0], ['seeking'], ['land'], ['seeked'], ['timeupdate'], ['play']],
      { sent: [END, 0], pending: null, viewersPlay: [true], endAhead: 1, endReached: 1, from: 0 }],
    ['the end asked for again once ended changes nothing', {},
      [['ask', 180], ['land'], ['seeked'], ['key', 10], ['key', 10]],
      { sent: [END], pending: null, endAhead: 1, endReached: 1, from: END }],
    ['the viewer plays again once ended: a rewind is then no longer undone', { paused: true },
      [['ask', 180], ['land'], ['seeked'], ['viewerPlays'], ['jump', 0], ['land', 0], ['timeupdate']],
      { sent: [END], pending: null, endAhead: 1, endReached: 1, from: 0 }],
    ['sought back from the end it played through to, the element plays on its own: paused again once its seek is done',
      { at: 180, paused: true },
      [['ask', 0], ['play'], ['seeking'], ['land', 0], ['seeked'], ['queuedPlaying'], ['timeupdate']],
      { sent: [0], pauses: 1, waitsPaused: true, pending: null, viewersPlay: [false, false], ...plainEnd, from: 0 }],
    ['the viewer plays while a paused element\'s seek is under way: it lands playing', { at: 60, paused: true },
      [['ask', 30], ['viewerPlays'], ['play'], ['land', 30], ['seeked']],
      { sent: [30], pauses: 0, waitsPaused: false, pending: null, viewersPlay: [true], ...plainEnd, from: 30 }],
    ['a recovery that attaches the element anew after the end: back to the end', {},
      [['ask', 180], ['land'], ['seeked'], ['reattach'], ['data'], ['land'], ['seeked']],
      { sent: [END, END], pending: null, endAhead: 1, endReached: 2, from: END }],
    ['a recovery that starts the element over: back where it was', { at: 42 },
      [['remember'], ['reattach'], ['data'], ['land'], ['seeked']],
      { sent: [42], pending: null, ...plainEnd, from: 42 }],
    ['a new episode drops a seek still under way', {},
      [['ask', 90], ['seeking'], ['newEpisode'], ['reattach'], ['data'], ['timeupdate']],
      { sent: [90], pending: null, ...plainEnd, from: 0 }],
    ['a new episode drops a seek to the end still under way', {},
      [['ask', 120], ['key', 70], ['newEpisode'], ['reattach'], ['data'], ['play']],
      { sent: [120], pending: null, viewersPlay: [true], endAhead: 1, endReached: 0, from: 0 }],
    ['a new episode drops the end it ended at', {},
      [['ask', 180], ['land'], ['seeked'], ['newEpisode'], ['reattach'], ['data'], ['timeupdate']],
      { sent: [END], pending: null, endAhead: 1, endReached: 1, from: 0 }],
    ['a new episode starts where its own resume puts it', {},
      [['ask', 90], ['newEpisode'], ['reattach'], ['resume', 12], ['data']],
      { sent: [90, 12], pending: 12, ...plainEnd, from: 12 }],
    ['a switch of the same episode keeps a seek under way', {},
      [['ask', 90], ['sameEpisode'], ['reattach'], ['data']],
      { sent: [90, 90], pending: 90, ...plainEnd, from: 90 }],
    ['a switch of the same episode keeps where the element stands', { at: 42 },
      [['sameEpisode'], ['reattach'], ['data'], ['land'], ['seeked']],
      { sent: [42], pending: null, ...plainEnd, from: 42 }],
    ['a switch of the same episode keeps a seek to the end, which ends it there', {},
      [['ask', 120], ['key', 70], ['sameEpisode'], ['reattach'], ['data'], ['land'], ['seeked']],
      { sent: [120, END], pending: null, endAhead: 1, endReached: 1, from: END }],
  ];
  for (const [name, element, list, expected] of rows) {
    const video = fakeElement(element);
    const { course, calls, run } = drive(video);
    run(list);
    const seen = {
      sent: video.sent,
      pending: course.pending,
      endAhead: calls.endAhead,
      endReached: calls.endReached,
      from: course.from(),
      ...('pauses' in expected ? { pauses: video.pauses } : {}),
      ...('viewersPlay' in expected ? { viewersPlay: calls.viewersPlay } : {}),
      ...('waitsPaused' in expected ? { waitsPaused: video.paused } : {}),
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

test('a position kept over a switch that lands past the last frame becomes a seek to the end', () => {
  const video = fakeElement({ at: 179.95, paused: true });
  let endAhead = 0;
  const course = createSeekCourse(video, { episode: 3, complete: () => true, onEndAhead: () => { endAhead += 1; } });
  course.newSource(3);
  video.land(0);
  course.apply();
  assert.deepEqual({ sent: video.sent, endAhead, ahead: course.endAhead }, { sent: [END], endAhead: 1, ahead: true });
});
