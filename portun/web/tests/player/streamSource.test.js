import assert from 'node:assert/strict';
import { register } from 'node:module';
import { afterEach, beforeEach, mock, test } from 'node:test';

// The source imports hls.js's worker by the address Vite gives it; here any
// such address stands for itself.
register('data:text/javascript,' + encodeURIComponent(`
  export async function resolve(specifier, context, next) {
    if (specifier.endsWith('?url')) return { url: 'data:text/javascript,export default "worker.js"', shortCircuit: true };
    return next(specifier, context);
  }`));
const { attachStreamSource } = await import('../../src/player/streamSource.js');

// hls.js as the source drives it: every event name stands for itself, and
// what the source asks of it is written down with the fake clock's time.
class FakeHls {
  static Events = new Proxy({}, { get: (_, name) => name });
  static isSupported = () => true;
  static made = [];

  constructor(config) {
    this.config = config;
    this.handlers = new Map();
    this.calls = [];
    this.levels = [{ details: { totalduration: 60, endSN: 29, live: false } }];
    this.audioTracks = [];
    this.inFlightFragments = {};
    FakeHls.made.push(this);
  }

  on(event, handler) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
  }

  emit(event, data = {}) {
    for (const handler of this.handlers.get(event) ?? []) handler(event, data);
  }

  note(call) {
    this.calls.push([call, Date.now() / 1000]);
  }

  loadSource() { this.note('loadSource'); }
  attachMedia() {}
  startLoad(from) {
    this.note('startLoad');
    this.loadedFrom = from;
  }
  stopLoad() { this.note('stopLoad'); }
  recoverMediaError() { this.note('recoverMediaError'); }
  destroy() {}
}

const ranges = (list) => ({ length: list.length, start: (i) => list[i][0], end: (i) => list[i][1] });

function fakeVideo() {
  return { currentTime: 0, paused: false, buffered: ranges([]), canPlayType: () => '', load() {}, removeAttribute() {} };
}

// The page, writing down what the source asks of it. `fallbacks`: how many
// sources without 4k are left.
function fakePage({ fallbacks = 0 } = {}) {
  // Where the episode stands, as the page says it: a seek owed included.
  const asked = { giveUps: [], fallBacks: 0, hints: [], loadFrom: 0 };
  let left = fallbacks;
  const page = {
    hints: (patch) => asked.hints.push(patch),
    quality() {},
    audioTracks() {},
    audioSwitched() {},
    subtitleRenditions() {},
    giveUp: (text, { fallback }) => asked.giveUps.push({ text, fallback, at: Date.now() / 1000 }),
    fallBack() {
      asked.fallBacks += 1;
      if (left === 0) return false;
      left -= 1;
      return true;
    },
    unavailable: (status) => `unavailable ${status}`,
    reloadInfo() {},
    rememberPosition() {},
    loadPosition: () => asked.loadFrom,
    qualityPreference: () => 'auto',
    recovered: () => asked.hints.push({ recovered: true }),
    nothingToRetry: () => false,
    startPosition: () => 0,
    buffered() {},
  };
  return { page, asked };
}

function attach(pageOptions) {
  const video = fakeVideo();
  const { page, asked } = fakePage(pageOptions);
  const source = attachStreamSource(video, '/stream/master.m3u8', { Hls: FakeHls, titleMode: false, largeBuffer: false, page });
  const hls = FakeHls.made.at(-1);
  return { video, source, hls, asked };
}

const masterOut = { type: 'networkError', details: 'manifestLoadError', fatal: true, response: { code: 503 } };
const videoOut = { type: 'networkError', details: 'fragLoadError', fatal: true, frag: { type: 'main' }, response: { code: 503 } };
const refused = { type: 'networkError', details: 'fragLoadError', fatal: true, frag: { type: 'main' }, response: { code: 422 } };
const loadsAfterStart = (hls, call) => hls.calls.filter(([name]) => name === call).map(([, at]) => at);

beforeEach(() => {
  mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  FakeHls.made = [];
});
afterEach(() => mock.timers.reset());

// The master fails whenever it is asked for, until `limit` seconds; the
// playback watch looks at the source once a second meanwhile.
function failMasterFor(hls, source, limit) {
  hls.emit('ERROR', masterOut);
  for (let second = 0; second < limit; second++) {
    const before = hls.calls.length;
    mock.timers.tick(1000);
    source.look();
    if (hls.calls.slice(before).some(([name]) => name === 'loadSource')) hls.emit('ERROR', masterOut);
  }
}

test('a master that does not answer: the source without 4k first, at once, and nothing retried here', () => {
  const { hls, asked } = attach({ fallbacks: 1 });
  hls.emit('ERROR', masterOut);
  mock.timers.tick(60000);
  assert.equal(asked.fallBacks, 1);
  assert.deepEqual(loadsAfterStart(hls, 'loadSource'), [0], 'the master is not asked for again by the source left');
  assert.deepEqual(asked.giveUps, []);
});

test('with no source without 4k left: one series of retries, each made, then "unavailable" within a minute', () => {
  const { hls, source, asked } = attach({ fallbacks: 0 });
  failMasterFor(hls, source, 120);
  assert.equal(asked.fallBacks, 1, 'the fallback is asked for once, first');
  // The first load, then one retry after each back-off: 1, 2, 4, 8, 15, 15 s.
  assert.deepEqual(loadsAfterStart(hls, 'loadSource'), [0, 1, 3, 7, 15, 30, 45]);
  assert.equal(asked.giveUps.length, 1);
  assert.deepEqual([asked.giveUps[0].text, asked.giveUps[0].fallback], ['unavailable 503', false]);
  assert.ok(asked.giveUps[0].at <= 60, `said at ${asked.giveUps[0].at} s`);
});

test('a refused segment is retried once from where the episode stands, the retry made counted, then given up with the fallback', () => {
  const { hls, video, asked } = attach();
  // A seek to 88 s waits for its data, the element still at 0.
  asked.loadFrom = 88.2;
  hls.emit('ERROR', refused);
  // Another fault while the retry is ahead: covered by it.
  hls.emit('ERROR', { ...refused, frag: { type: 'audio' } });
  mock.timers.tick(500);
  assert.deepEqual(loadsAfterStart(hls, 'startLoad'), [0.5]);
  assert.deepEqual([hls.loadedFrom, video.currentTime], [88.2, 0], 'loads at the seek\'s target, not where the element waits');
  hls.emit('ERROR', refused);
  assert.deepEqual(asked.giveUps.map((g) => g.fallback), [true]);
  // Given up, the source does nothing more of its own.
  hls.emit('ERROR', refused);
  mock.timers.tick(60000);
  assert.equal(asked.giveUps.length, 1);
});

test('a stream\'s outage while the element plays what it holds: retried on behind it, said once it runs out', () => {
  const { hls, video, source, asked } = attach();
  video.buffered = ranges([[0, 120]]);
  hls.emit('ERROR', videoOut);
  for (let second = 0; second < 120; second++) {
    const before = hls.calls.length;
    mock.timers.tick(1000);
    video.currentTime = Math.min(second * 0.5, 119);
    source.look();
    if (hls.calls.slice(before).some(([name]) => name === 'startLoad')) hls.emit('ERROR', videoOut);
  }
  assert.deepEqual(asked.giveUps, [], 'nothing said while media is held');
  const retries = loadsAfterStart(hls, 'startLoad');
  assert.deepEqual(retries.slice(0, 6), [1, 3, 7, 15, 30, 45]);
  assert.deepEqual(retries.slice(6, 8), [60, 75], 'on behind the held media at the longest back-off');
  // The held media runs out.
  video.buffered = ranges([[0, 60.2]]);
  video.currentTime = 60;
  source.look();
  assert.deepEqual(asked.giveUps.map((g) => [g.text.startsWith('playback was interrupted'), g.fallback]), [[true, false]]);
});

test('media loaded again after a recovery is no progress that ends an outage', () => {
  const { hls, video, source, asked } = attach();
  video.currentTime = 1.5;
  video.buffered = ranges([[0, 2]]);
  hls.emit('ERROR', videoOut);
  mock.timers.tick(1000);
  hls.emit('ERROR', videoOut);
  // The element stuck meanwhile: attached anew, it loads the segment it played.
  source.elementFailed(3);
  assert.deepEqual(loadsAfterStart(hls, 'recoverMediaError'), [1]);
  hls.emit('FRAG_BUFFERED', { frag: { type: 'main', start: 0, duration: 2, sn: 0, level: 0 } });
  assert.ok(!asked.hints.some((h) => h.recovered), 'the outage is not over');
  mock.timers.tick(2000);
  hls.emit('ERROR', videoOut);
  mock.timers.tick(3999);
  assert.deepEqual(loadsAfterStart(hls, 'startLoad'), [1, 3], 'the back-off goes on: 4 s, not 1 s');
  mock.timers.tick(1);
  assert.deepEqual(loadsAfterStart(hls, 'startLoad'), [1, 3, 7]);
  // Media past where it stood is progress.
  hls.emit('FRAG_BUFFERED', { frag: { type: 'main', start: 2, duration: 2, sn: 1, level: 0 } });
  assert.ok(asked.hints.some((h) => h.recovered));
});
