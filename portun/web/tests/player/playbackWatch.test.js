import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createLoadWatch, createPlaybackWatch, heldAhead, stallPeriod } from '../../src/player/playbackWatch.js';

// The watch's limits, in seconds, as the viewer meets them: a changed
// constant changes how long a stuck element stands or a wait counts.
const HELD_STALL_S = 5;
const UNFED_STALL_S = 3;
const LOAD_IDLE_S = 1.5;
// As long as hls.js waits at most between two tries of one fragment.
const APPEND_LIMIT_S = 5;
const ms = (seconds) => seconds * 1000;

const ranges = (list) => ({ length: list.length, start: (i) => list[i][0], end: (i) => list[i][1] });

test('media held counts only what follows the position without a hole', () => {
  const rows = [
    ['right after the position', 2.03, [[0, 6]], 3.97],
    ['a range starting a hair past it', 1.95, [[2, 4]], 2.05],
    ['past a hole a spoiled segment left', 2.05, [[0, 2.04], [4, 6]], 0],
    // A seek back to 0:54 with 1:30-2:34 still buffered: nothing held at 0:56.
    ['far past a hole after a seek back', 56, [[54, 56], [90, 154]], 0],
    ['nothing buffered', 0, [], 0],
  ];
  for (const [name, position, list, expected] of rows) {
    assert.ok(Math.abs(heldAhead(ranges(list), position) - expected) < 1e-9, name);
  }
});

test('an element stands where waiting cannot help only once it played, and only when nothing it waits for is on its way', () => {
  const base = { armed: true, seeking: false, ahead: 0, idleMs: 0, nearEnd: false, complete: false };
  const rows = [
    // name, what differs from an armed element with nothing held and a load on its way, period
    ['media held right after the position, nothing more on its way', { ahead: 3.97, idleMs: ms(LOAD_IDLE_S) }, ms(HELD_STALL_S)],
    // Chromium's pipeline, run dry a few times by a slow provider, waits
    // for more than the 2 s held before it plays on.
    ['media held right after the position, more on its way', { ahead: 2.07 }, 0],
    ['media held past a seek still under way', { ahead: 3.97, seeking: true }, 0],
    ['less than a second ahead, more on its way', { ahead: 0.7 }, 0],
    // A slow provider: the segment the element waits for is on its way,
    // however much is held past the hole it waits at.
    ['waiting past a hole, its segment on its way', {}, 0],
    ['a load that ended a moment ago', { idleMs: 1000 }, 0],
    // WebKitGTK dropped the frames after the hole hls.js bridged: hls.js
    // holds the stream loaded to its end, and the element waits for nothing.
    ['nothing ahead, nothing on its way', { idleMs: ms(LOAD_IDLE_S) }, ms(UNFED_STALL_S)],
    ['a seek into that hole, nothing on its way', { seeking: true, idleMs: 4000 }, ms(UNFED_STALL_S)],
    ['the last frames missing at the end (the end check ends it)', { idleMs: 4000, nearEnd: true, complete: true }, 0],
    // A spoiled last segment: the duration shrank to what was appended, and
    // the element stands within its end slack with the last segment not in.
    ['near an end the last segment never reached', { idleMs: 4000, nearEnd: true }, ms(UNFED_STALL_S)],
    // WebKitGTK's element waits paused at the start for its first frames.
    ['not played yet in this source', { armed: false, idleMs: 4000 }, 0],
    ['not played yet, media held', { armed: false, ahead: 3 }, 0],
  ];
  for (const [name, differs, expected] of rows) assert.equal(stallPeriod({ ...base, ...differs }), expected, name);
});

test('what hls.js has on its way: fragments loading or being appended, the playlists it loads, a retry ahead', () => {
  const streams = (main, audio = 'IDLE', frag = 'fragment 7') => ({ main: { state: main, frag }, audio: { state: audio, frag: 'audio 7' } });
  const idleAfter = (inFlight) => {
    const loads = createLoadWatch(0);
    loads.idleFor(0, { inFlight });
    return loads.idleFor(ms(LOAD_IDLE_S), { inFlight });
  };
  const rows = [
    // name, what hls.js reports of its streams, idle after ms(LOAD_IDLE_S)
    ['both streams done', streams('IDLE', 'ENDED'), ms(LOAD_IDLE_S)],
    ['stopped', streams('STOPPED', 'STOPPED'), ms(LOAD_IDLE_S)],
    ['a fragment loading, however slowly', streams('FRAG_LOADING'), 0],
    ['hls.js waiting to retry a fragment', streams('IDLE', 'FRAG_LOADING_WAITING_RETRY'), 0],
    ['a load that ended a moment before the look', streams('IDLE'), ms(LOAD_IDLE_S)],
    ['a loaded fragment being parsed', streams('PARSING'), 0],
    ['a parsed fragment being appended', streams('PARSED'), 0],
    // Waiting for the other stream's first timestamps, or for a playlist
    // (followed by its events), is no load of a stream's own.
    ['the audio waiting for the video\'s timestamps', streams('IDLE', 'WAITING_INIT_PTS'), ms(LOAD_IDLE_S)],
    ['nothing reported', undefined, ms(LOAD_IDLE_S)],
  ];
  for (const [name, inFlight, expected] of rows) assert.equal(idleAfter(inFlight), expected, name);

  // A fragment that does not parse comes back to be appended again and
  // again as hls.js retries it: on its way only for so long from when it was
  // first seen there. Another fragment starts the count again.
  const stuck = createLoadWatch(0);
  assert.equal(stuck.idleFor(0, { inFlight: streams('PARSED') }), 0);
  assert.equal(stuck.idleFor(1000, { inFlight: streams('FRAG_LOADING_WAITING_RETRY') }), 0);
  assert.equal(stuck.idleFor(2000, { inFlight: streams('PARSING') }), 0);
  assert.equal(stuck.idleFor(ms(APPEND_LIMIT_S) - 1, { inFlight: streams('PARSED') }), 0);
  assert.equal(stuck.idleFor(ms(APPEND_LIMIT_S) + 2000, { inFlight: streams('PARSED') }), 2001);
  assert.equal(stuck.idleFor(ms(APPEND_LIMIT_S) + 3000, { inFlight: streams('PARSED', 'IDLE', 'fragment 8') }), 0);

  // A fragment whose load failed waits for hls.js's own retry of it, round
  // after round with the same fragment (a provider answering 503): on its
  // way however long hls.js's retries take. Once it loaded and did not
  // parse, it is bounded again.
  const failing = createLoadWatch(0);
  failing.fragFailed('main', 'fragment 7', true);
  for (const at of [0, 4000, 9000, 20000, 40000]) {
    assert.equal(failing.idleFor(at, { inFlight: streams('FRAG_LOADING_WAITING_RETRY') }), 0, `its retry ahead at ${at} ms`);
  }
  failing.fragLoaded('main');
  failing.fragFailed('main', 'fragment 7', false);
  assert.equal(failing.idleFor(41000, { inFlight: streams('FRAG_LOADING_WAITING_RETRY') }), 0);
  assert.equal(failing.idleFor(41000 + ms(APPEND_LIMIT_S) - 1, { inFlight: streams('FRAG_LOADING_WAITING_RETRY') }), 0);
  assert.equal(failing.idleFor(41000 + ms(APPEND_LIMIT_S), { inFlight: streams('FRAG_LOADING_WAITING_RETRY') }), 1,
    'handed back after it did not parse, it is bounded from when it was first seen there');
  // Another stream's failed load is no retry of this one's.
  const other = createLoadWatch(0);
  other.fragFailed('audio', 'audio 7', true);
  other.idleFor(0, { inFlight: streams('FRAG_LOADING_WAITING_RETRY') });
  assert.equal(other.idleFor(ms(APPEND_LIMIT_S) + 1500, { inFlight: streams('FRAG_LOADING_WAITING_RETRY') }), ms(APPEND_LIMIT_S) + 1500);

  // What the spinner may call a slow stream: data on its way, not a retry
  // ahead nor a fragment handed back after it did not parse.
  const words = createLoadWatch(0);
  words.idleFor(0, { inFlight: streams('FRAG_LOADING') });
  assert.equal(words.arriving, true, 'a fragment loading');
  words.idleFor(1000, { inFlight: streams('IDLE'), retrying: true });
  assert.equal(words.arriving, false, 'a retry ahead is no data on its way');
  words.idleFor(2000, { inFlight: streams('PARSED', 'IDLE', 'fragment 8') });
  words.idleFor(2000 + ms(APPEND_LIMIT_S), { inFlight: streams('PARSED', 'IDLE', 'fragment 8') });
  assert.equal(words.arriving, false, 'a spoiled fragment parsed again and again');

  // Fragment loads between looks leave no trace: only what a look finds.
  const loads = createLoadWatch(0);
  assert.equal(loads.idleFor(1000, { inFlight: streams('FRAG_LOADING') }), 0);
  assert.equal(loads.idleFor(2500, { inFlight: streams('PARSING', 'IDLE', 'fragment 9') }), 0);
  assert.equal(loads.idleFor(4000, { inFlight: streams('PARSED', 'IDLE', 'fragment 9') }), 0);
  assert.equal(loads.idleFor(5000, { inFlight: streams('IDLE') }), 1000);
  loads.playlistLoading('level', 5000);
  assert.equal(loads.idleFor(9000), 0, 'a playlist on its way');
  loads.playlistDone('level', 9000);
  assert.equal(loads.idleFor(9500, { retrying: true }), 0, 'a retry ahead');
  assert.equal(loads.idleFor(10000), 500);
  loads.playlistLoading('audioTrack', 10000);
  loads.clear(10500);
  assert.equal(loads.idleFor(12000), 1500, 'the attachment let go of takes its loads along');
});

// Looks a second apart at an element that does not move, each with what
// differs from a playing element past its first frames.
function stand(look, from, count, seen) {
  const verdicts = [];
  for (let i = 0; i < count; i++) verdicts.push(look({ now: from + i * 1000, ...seen }));
  return verdicts;
}

test('the watch fires once the element stood still and stuck for the whole period, then counts again', () => {
  const held = {
    position: 2.26, armed: true, seeking: false, paused: false, ended: false, ahead: 3, idleMs: 2000, nearEnd: false, complete: false,
  };
  const look = createPlaybackWatch();
  const verdicts = stand(look, 0, 11, held);
  assert.deepEqual(verdicts.map((v, i) => (v === 'stalled' ? i : null)).filter((i) => i !== null), [5, 10]);
  // Meanwhile the element that stands still playing is shown waiting.
  assert.deepEqual(verdicts.slice(0, 5), [null, 'standing', 'standing', 'standing', 'standing']);

  // Moving, or no longer looking stuck, starts the count over.
  const moved = createPlaybackWatch();
  const stalls = (list) => list.filter((v) => v === 'stalled');
  assert.deepEqual(stalls(stand(moved, 0, 3, held)), []);
  assert.deepEqual(stalls(stand(moved, 3000, 5, { ...held, position: 2.5 })), []);
  assert.equal(moved({ now: 8000, ...held, position: 2.5 }), 'stalled');
  const waited = createPlaybackWatch();
  stand(waited, 0, 3, held);
  waited({ now: 3000, ...held, armed: false });
  assert.deepEqual(stalls(stand(waited, 4000, 4, held)), []);
  assert.equal(waited({ now: 8000, ...held }), 'stalled');
});

test('playback stopped at the end of a complete stream ends the episode after a look that found it there', () => {
  const atEnd = {
    position: 5.2, armed: true, seeking: false, paused: false, ended: false, ahead: 0, idleMs: 4000, nearEnd: true, complete: true,
  };
  const rows = [
    ['stopped short of the end', {}, [null, 'ended']],
    // Attached anew after a recovery, WebKitGTK's element seeks into the
    // missing last frames for good: where the viewer wants it playing, that
    // is the end too.
    ['seeking there for good, wanted playing', { seeking: true, armed: true }, [null, 'ended']],
    ['paused there, wanted playing', { paused: true, armed: true }, [null, 'ended']],
    ['still playing there', { moving: true }, [null, null]],
    ['the last segment not in yet: it waits', { complete: false }, [null, 'standing']],
    ['paused there by the viewer', { paused: true, armed: false }, [null, null]],
    ['seeking there, not wanted playing', { seeking: true, armed: false }, [null, null]],
    ['ended by the element itself', { ended: true, armed: false }, [null, null]],
    ['away from the end: it waits', { nearEnd: false, idleMs: 0 }, [null, 'standing']],
  ];
  for (const [name, { moving, ...differs }, expected] of rows) {
    const look = createPlaybackWatch();
    const seen = { ...atEnd, ...differs };
    const verdicts = [look({ now: 0, ...seen }), look({ now: 1000, ...seen, position: seen.position + (moving ? 0.9 : 0) })];
    assert.deepEqual(verdicts, expected, name);
  }
});

// The look can come between the viewer's play and the element's first step:
// what counts is standing still through a whole look while meant to move.
test('an element played at the end gets a whole look to move before it counts as stopped there', () => {
  const pausedThere = {
    position: 5.4, armed: false, seeking: false, paused: true, ended: false, ahead: 0.6, idleMs: 4000, nearEnd: true, complete: true,
  };
  const rows = [
    ['the play not taken yet', { armed: true }],
    ['playing, not moved yet', { armed: true, paused: false }],
    ['still seeking where the viewer sent it', { armed: true, seeking: true }],
  ];
  for (const [name, played] of rows) {
    const look = createPlaybackWatch();
    const verdicts = [0, 1000, 2000].map((now, i) => look({ now, ...pausedThere, ...(i > 0 ? played : {}) }));
    assert.deepEqual(verdicts, [null, null, 'ended'], name);
  }
});
