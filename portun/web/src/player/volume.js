// Volume from 0 to 100 % on the element, and up to 300 % where the engine
// lets an audio graph boost it: a gain followed by a limiter whose loudness is
// calibrated once so that boosting does not change the sound below the limit.
import { localStore } from '../shared/storage.js';

export const VOLUME_KEY = 'nalvo-anime-volume';
export const BOOST_MAX = 300;

// Whether the element's own volume and mute still act on its sound once an
// audio graph takes it, as in Chromium. In WebKit (the program's window,
// WebKitGTK) they do not: the graph gets the sound at full level whatever the
// element's volume or mute, and where GStreamer's output has no volume of its
// own (ALSA alone, no sound server) the element is either muted by the engine
// as the graph takes it or, not yet loaded then, goes on playing beside the
// graph. Boosting there would break the slider below 100 % and the mute.
export function graphHeedsElement(userAgent = globalThis.navigator?.userAgent ?? '') {
  return !/AppleWebKit/.test(userAgent) || /Chrome\/|Chromium\//.test(userAgent);
}

const audioContextOf = (win) => win?.AudioContext ?? win?.webkitAudioContext;
export const boostAvailable = (win = globalThis) =>
  typeof audioContextOf(win) === 'function' && graphHeedsElement(win.navigator?.userAgent ?? '');
export const volumeMax = (boost) => (boost ? BOOST_MAX : 100);
const clamp = (value, low, high) => Math.min(Math.max(value, low), high);
export const clampVolume = (level, boost) => clamp(Number.isFinite(level) ? level : 100, 0, volumeMax(boost));

export function storedVolume(boost, store = localStore) {
  const text = store.read(VOLUME_KEY);
  if (text === null) return 100;
  const number = Number(text);
  return Number.isFinite(number) ? clampVolume(number, boost) : 100;
}

export const storeVolume = (level, store = localStore) => store.write(VOLUME_KEY, String(Math.round(level)));

// The slider gives the first 100 % half its track and the boost the other half.
export const sliderRange = (boost) => (boost ? 200 : 100);
export const levelToSlider = (level, boost) => (boost && level > 100 ? 100 + (level - 100) / 2 : level);
export const sliderToLevel = (value, boost) => (boost && value > 100 ? 100 + 2 * (value - 100) : value);

export function volumeIcon(level, muted) {
  if (muted || level === 0) return 'off';
  if (level <= 33) return 'low';
  return level <= 66 ? 'half' : 'full';
}

const COMPRESSOR = { threshold: -3, knee: 3, ratio: 20, attack: 0.003, release: 0.25 };

function configureCompressor(compressor) {
  for (const [name, value] of Object.entries(COMPRESSOR)) compressor[name].value = value;
  return compressor;
}

// How much the limiter quietens a tone far below its threshold; the make-up
// gain cancels it. 1 when the measurement is implausible or impossible.
async function calibrateMakeUpGain(win) {
  const Offline = win?.OfflineAudioContext ?? win?.webkitOfflineAudioContext;
  if (typeof Offline !== 'function') return 1;
  try {
    const context = new Offline(1, 22050, 44100);
    const oscillator = context.createOscillator();
    oscillator.frequency.value = 1000;
    const gain = context.createGain();
    gain.gain.value = 0.01;
    oscillator.connect(gain).connect(configureCompressor(context.createDynamicsCompressor())).connect(context.destination);
    oscillator.start();
    const samples = (await context.startRendering()).getChannelData(0);
    let peak = 0;
    for (let i = 11025; i < 22050; i++) peak = Math.max(peak, Math.abs(samples[i]));
    const s = peak / 0.01;
    return s > 0.5 && s < 8 ? 1 / s : 1;
  } catch {
    return 1;
  }
}

// Boosts the element's sound above 100 % through a gain and the limiter. The
// element joins the graph only while it is unmuted and the context runs, and
// the graph then plays it straight to the output until a level above 100 %
// asks for the gain. `onLost` hears that boosting cannot work here; the
// element then plays its sound itself, as without a booster.
export function createVolumeBooster(video, { win = globalThis.window, onLost = () => {} } = {}) {
  let context = null;
  let source = null;
  let boostGain = null;
  let makeUp = null;
  let makeUpGain = null;
  let factor = 1;
  let boosted = false;
  let lost = false;
  const resume = () => {
    if (context?.state === 'suspended') context.resume().then(route, () => {});
  };
  const resumeEvents = [[win, 'pointerdown'], [win, 'keydown'], [video, 'play'], [win.document, 'visibilitychange']];

  function stopListening() {
    for (const [target, name] of resumeEvents) target.removeEventListener(name, resume, { capture: true });
    context?.removeEventListener?.('statechange', route);
  }

  function giveUp() {
    lost = true;
    stopListening();
    onLost();
  }

  // An engine that mutes the element as the graph takes its sound (WebKitGTK
  // without a sound server does, and reads back muted) no longer lets the
  // element's volume and mute reach what is heard: the element, unmuted,
  // plays its sound itself again, and the graph gets none of it.
  function handBack() {
    source.disconnect();
    video.muted = false;
    giveUp();
    // Nothing of the graph is heard any more: its output need not run.
    Promise.resolve(context.close?.()).catch(() => {});
  }

  // The limiter's chain is made first: from the moment the element's source
  // exists its sound goes nowhere else, so the source goes straight to the
  // output as it is made, never left unconnected. A muted element waits: the
  // engine's own mute as the graph takes the sound shows on an unmuted one
  // only, and unmuting it later would play the sound twice.
  function connect() {
    if (source || lost || context?.state !== 'running' || video.muted) return;
    try {
      boostGain = context.createGain();
      makeUp = context.createGain();
      boostGain.connect(configureCompressor(context.createDynamicsCompressor())).connect(makeUp).connect(context.destination);
      source = context.createMediaElementSource(video);
    } catch {
      source = null;
      giveUp();
      return;
    }
    if (video.muted) handBack();
    else source.connect(context.destination);
  }

  function route() {
    connect();
    if (!source || lost) return;
    const wantBoost = factor > 1 && makeUpGain !== null;
    if (wantBoost !== boosted) {
      source.disconnect();
      source.connect(wantBoost ? boostGain : context.destination);
      boosted = wantBoost;
    }
    if (makeUpGain !== null) makeUp.gain.value = makeUpGain;
    boostGain.gain.setTargetAtTime(wantBoost ? factor : 1, context.currentTime, 0.015);
  }

  function start() {
    try {
      context = new (audioContextOf(win))();
    } catch {
      context = null;
      giveUp();
      return;
    }
    for (const [target, name] of resumeEvents) target.addEventListener(name, resume, { capture: true, passive: true });
    context.addEventListener?.('statechange', route);
    calibrateMakeUpGain(win).then((gain) => {
      makeUpGain = gain;
      route();
    });
  }

  return {
    // Also called as the element is unmuted: it may join the graph then.
    setLevel(level) {
      factor = Math.max(1, level / 100);
      if (lost) return;
      if (factor > 1 && !context) start();
      if (context) {
        resume();
        route();
      }
    },
    destroy() {
      stopListening();
      if (source && boosted) {
        source.disconnect();
        source.connect(context.destination);
        boosted = false;
      }
    },
  };
}

// The control's state for one element: the level (the element's own volume
// up to 100 %, the booster's gain above), the mute as the element has it, and
// whether levels above 100 % are on offer. `attach` gives it the element and
// a listener that hears every new state.
export function createVolume({ win = globalThis.window, store = localStore } = {}) {
  const boost = boostAvailable(win);
  let state = { level: storedVolume(boost, store), muted: false, boost };
  let video = null;
  let booster = null;
  let lastAudible = 1;
  let notify = () => {};

  const change = (next) => {
    state = { ...state, ...next };
    notify(state);
  };
  const onVolume = () => change({ muted: video.muted });

  // The booster cannot work here: 100 % is the top from now on.
  function boostLost() {
    const level = Math.min(state.level, 100);
    if (level !== state.level) storeVolume(level, store);
    change({ boost: false, level, muted: video.muted });
  }

  function set(value) {
    const next = clampVolume(value, state.boost);
    video.volume = Math.min(1, next / 100);
    video.muted = false;
    if (video.volume > 0) lastAudible = video.volume;
    change({ level: next, muted: false });
    booster?.setLevel(next);
    // The booster may have found just now that it cannot work.
    return state.level;
  }

  function toggleMute() {
    if (video.muted || video.volume === 0) {
      if (video.volume === 0) {
        video.volume = lastAudible;
        change({ level: lastAudible * 100 });
      }
      video.muted = false;
    } else {
      lastAudible = video.volume;
      video.muted = true;
    }
    change({ muted: video.muted });
    if (!video.muted) booster?.setLevel(state.level);
  }

  return {
    state: () => state,
    attach(element, onChange) {
      video = element;
      notify = onChange;
      video.volume = Math.min(100, state.level) / 100;
      video.addEventListener('volumechange', onVolume);
      if (state.boost) {
        booster = createVolumeBooster(video, { win, onLost: boostLost });
        booster.setLevel(state.level);
      }
      return () => {
        video.removeEventListener('volumechange', onVolume);
        booster?.destroy();
        notify = () => {};
      };
    },
    set,
    // A step goes from what the slider shows: 0 while muted.
    step: (by) => storeVolume(set((state.muted ? 0 : state.level) + by), store),
    store: () => storeVolume(state.level, store),
    toggleMute,
  };
}
