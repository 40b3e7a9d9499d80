import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MemoryStorage, settle, storeOf } from '../support/fakes.js';
import { boostAvailable, createVolume, graphHeedsElement, VOLUME_KEY } from '../../src/player/volume.js';

// The user agents the player meets: the program's window (WebKitGTK 2.50 as
// it names itself), Safari, and Chromium's and Firefox's.
const WEBKITGTK = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15';
const SAFARI = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15';
const IPAD = 'Mozilla/5.0 (iPad; CPU OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';
const CHROMIUM = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 Safari/537.36';
const HEADLESS = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/138.0.0.0 Safari/537.36';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 Mobile Safari/537.36';
const FIREFOX = 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0';

// A media element as far as the volume goes: "volumechange" comes as a task
// of its own, after the change, as in the engines. `engineMutes` is the
// engine muting it on its own, as WebKitGTK does when an audio graph takes
// the sound of an element that plays through an output without a volume of
// its own (ALSA, no sound server): `muted` reads true at once.
class FakeVideo extends EventTarget {
  #muted = false;
  #volume = 1;
  get muted() { return this.#muted; }
  set muted(value) {
    if (value === this.#muted) return;
    this.#muted = value;
    this.#changed();
  }
  get volume() { return this.#volume; }
  set volume(value) {
    if (!(value >= 0 && value <= 1)) throw new RangeError(`volume ${value} outside [0, 1]`);
    if (value === this.#volume) return;
    this.#volume = value;
    this.#changed();
  }
  engineMutes() { this.muted = true; }
  #changed() { setImmediate(() => this.dispatchEvent(new Event('volumechange'))); }
}

// Web Audio as far as the booster uses it. `engine` is what the audio graph
// does as it takes the element's sound: 'keeps' (Chromium: the element stays
// as it is), 'mutes' (WebKitGTK without a sound server), 'refuses' (the
// source cannot be made); `made: false` refuses the context itself.
// `calibration: 'pending'` leaves the limiter's measurement unfinished.
function fakeWebAudio({ engine = 'keeps', made = true, calibration = 'none' } = {}) {
  const contexts = [];
  const sources = [];
  class Param {
    value = 1;
    setTargetAtTime(value) { this.value = value; }
  }
  class Node {
    outputs = [];
    constructor(kind) { this.kind = kind; }
    connect(target) {
      this.outputs.push(target);
      return target;
    }
    disconnect() { this.outputs = []; }
  }
  class AudioContext extends EventTarget {
    state = 'suspended';
    currentTime = 0;
    destination = new Node('destination');
    constructor() {
      super();
      if (!made) throw new Error('no audio output');
      contexts.push(this);
    }
    // As in the engines, the state changes a while after it is asked for.
    #become(state) {
      return new Promise((resolve) => {
        setImmediate(() => {
          this.state = state;
          this.dispatchEvent(new Event('statechange'));
          resolve();
        });
      });
    }
    resume() { return this.#become('running'); }
    close() { return this.#become('closed'); }
    createGain() { return Object.assign(new Node('gain'), { gain: new Param() }); }
    createDynamicsCompressor() {
      const node = new Node('compressor');
      for (const name of ['threshold', 'knee', 'ratio', 'attack', 'release']) node[name] = new Param();
      return node;
    }
    createMediaElementSource(video) {
      if (engine === 'refuses') throw new DOMException('already has a source', 'InvalidStateError');
      const source = new Node('source');
      sources.push(source);
      if (engine === 'mutes') video.engineMutes();
      return source;
    }
  }
  // Renders nothing, ever: the measurement stays under way.
  class OfflineAudioContext extends AudioContext {
    constructor() {
      super();
      contexts.pop();
    }
    createOscillator() { return Object.assign(new Node('oscillator'), { frequency: new Param(), start() {} }); }
    startRendering() { return new Promise(() => {}); }
  }
  return { AudioContext, OfflineAudioContext: calibration === 'pending' ? OfflineAudioContext : undefined, contexts, sources };
}

class FakeWindow extends EventTarget {
  document = new EventTarget();
  constructor(userAgent, audio) {
    super();
    this.navigator = { userAgent };
    this.AudioContext = audio?.AudioContext;
    this.OfflineAudioContext = audio?.OfflineAudioContext;
  }
}

// The player's volume on a fake element: what the viewer is shown after each
// change, as the control draws it, with what the element itself says.
function openPlayer({ userAgent = CHROMIUM, stored = null, audio = fakeWebAudio() } = {}) {
  const storage = new MemoryStorage();
  if (stored !== null) storage.setItem(VOLUME_KEY, stored);
  const win = new FakeWindow(userAgent, audio);
  const video = new FakeVideo();
  const control = createVolume({ win, store: storeOf(storage) });
  let state = control.state();
  const detach = control.attach(video, (next) => { state = next; });
  return {
    control, video, win, audio, detach,
    // What a key press does: the page's key handler, after the booster's resume.
    key: (by) => {
      win.dispatchEvent(new Event('keydown'));
      control.step(by);
    },
    shown: () => ({
      level: state.level, range: state.boost ? 300 : 100, muted: state.muted,
      element: { muted: video.muted, volume: video.volume },
    }),
    stored: () => storage.getItem(VOLUME_KEY),
    // Where the element's sound goes: [] while it is the element's own.
    route: () => audio.sources.at(-1)?.outputs.map((node) => node.kind) ?? [],
  };
}

test('which engines let the element\'s volume and mute act on the sound an audio graph takes', () => {
  const rows = [
    [WEBKITGTK, false], [SAFARI, false], [IPAD, false],
    [CHROMIUM, true], [HEADLESS, true], [ANDROID, true], [FIREFOX, true], ['', true],
  ];
  for (const [userAgent, heeds] of rows) {
    assert.equal(graphHeedsElement(userAgent), heeds, userAgent);
    assert.equal(boostAvailable(new FakeWindow(userAgent, fakeWebAudio())), heeds, userAgent);
  }
  // Without Web Audio nothing boosts; the prefixed constructor is enough.
  assert.equal(boostAvailable(new FakeWindow(CHROMIUM, null)), false);
  assert.equal(boostAvailable({ navigator: { userAgent: CHROMIUM }, webkitAudioContext: fakeWebAudio().AudioContext }), true);
});

test('in the window (WebKitGTK) 100 % is the top: a step up keeps it, no audio graph takes the element', async () => {
  const player = openPlayer({ userAgent: WEBKITGTK, stored: '250' });
  const unmuted = { level: 100, range: 100, muted: false, element: { muted: false, volume: 1 } };
  assert.deepEqual(player.shown(), unmuted);
  for (let i = 0; i < 3; i++) {
    player.key(5);
    await settle();
    assert.deepEqual(player.shown(), unmuted);
  }
  assert.equal(player.stored(), '100');
  assert.equal(player.audio.contexts.length, 0);
  player.key(-5);
  assert.deepEqual(player.shown(), { ...unmuted, level: 95, element: { muted: false, volume: 0.95 } });
});

// The fault seen in the window: the engine muted the element as the graph
// took its sound, the control read the mute back and a step up went to 0,
// the next ones to 5, 10, 15, while the element's volume no longer reached
// what was heard. However the boost is asked for, the element is handed its
// sound back, unmuted, and 100 % stays the top.
test('an engine that mutes the element as the graph takes its sound: 100 % stays the top, the element unmuted and heard', async () => {
  const ways = {
    'a step up from 100 %': async (player) => player.key(5),
    'a click on the slider\'s louder half': async (player) => player.control.set(200),
    'a stored 150 % at load, once a key lets the audio run': async (player) => player.win.dispatchEvent(new Event('keydown')),
    'a stored 150 % muted before the audio runs, then unmuted': async (player) => {
      player.control.toggleMute();
      player.win.dispatchEvent(new Event('keydown'));
      await settle();
      assert.equal(player.audio.sources.length, 0, 'a muted element waits outside the graph');
      player.control.toggleMute();
    },
  };
  for (const [way, ask] of Object.entries(ways)) {
    const player = openPlayer({ audio: fakeWebAudio({ engine: 'mutes' }), stored: way.includes('150') ? '150' : null });
    await ask(player);
    await settle();
    const heard = { level: 100, range: 100, muted: false, element: { muted: false, volume: 1 } };
    assert.deepEqual(player.shown(), heard, way);
    assert.deepEqual(player.route(), [], `${way}: the graph holds none of the sound`);
    assert.equal(player.audio.contexts[0].state, 'closed', way);
    assert.equal(player.stored(), '100', way);
    for (let i = 0; i < 3; i++) {
      player.key(5);
      await settle();
      assert.deepEqual(player.shown(), heard, `${way}, then up`);
    }
    // The element's own volume and mute work as without a booster.
    player.key(-5);
    player.control.toggleMute();
    await settle();
    assert.deepEqual(player.shown(), { level: 95, range: 100, muted: true, element: { muted: true, volume: 0.95 } }, way);
    player.detach();
  }
});

test('where the graph keeps the element as it is (Chromium), levels above 100 % go through the gain and the limiter', async () => {
  const player = openPlayer();
  const steps = [
    [5, { level: 105, range: 300, muted: false, element: { muted: false, volume: 1 } }, ['gain']],
    [5, { level: 110, range: 300, muted: false, element: { muted: false, volume: 1 } }, ['gain']],
    [-15, { level: 95, range: 300, muted: false, element: { muted: false, volume: 0.95 } }, ['destination']],
  ];
  for (const [by, shown, route] of steps) {
    player.key(by);
    await settle();
    assert.deepEqual(player.shown(), shown, `step ${by}`);
    assert.deepEqual(player.route(), route, `step ${by}`);
  }
  assert.equal(player.audio.sources[0].outputs[0].kind, 'destination');
  player.key(20);
  await settle();
  assert.equal(player.audio.sources[0].outputs[0].gain.value, 1.15);
  // Muted, the slider shows 0 and a step up goes from there.
  player.control.toggleMute();
  await settle();
  assert.deepEqual(player.shown(), { level: 115, range: 300, muted: true, element: { muted: true, volume: 1 } });
  player.key(5);
  await settle();
  assert.deepEqual(player.shown(), { level: 5, range: 300, muted: false, element: { muted: false, volume: 0.05 } });
  assert.equal(player.audio.sources.length, 1);
});

// Until the limiter is measured the boost waits, but the element's sound,
// already the graph's, must reach the output all the while.
test('the element\'s source plays straight to the output from the moment it is made', async () => {
  const player = openPlayer({ audio: fakeWebAudio({ calibration: 'pending' }) });
  for (const by of [5, -5, -5]) {
    player.key(by);
    await settle();
    assert.deepEqual(player.route(), ['destination'], `step ${by}`);
  }
  assert.equal(player.shown().level, 95);
});

test('where no audio graph can be had, 100 % stays the top and the element keeps its sound', async () => {
  const rows = [
    ['the context cannot be made', fakeWebAudio({ made: false })],
    ['the element\'s source is refused', fakeWebAudio({ engine: 'refuses' })],
  ];
  for (const [why, audio] of rows) {
    const player = openPlayer({ audio });
    player.key(5);
    await settle();
    player.key(5);
    await settle();
    assert.deepEqual(player.shown(), { level: 100, range: 100, muted: false, element: { muted: false, volume: 1 } }, why);
    assert.equal(player.stored(), '100', why);
  }
});
