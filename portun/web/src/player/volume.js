// Volume from 0 to 100 %, and up to 300 % where the platform can boost it
// through an audio graph: a gain followed by a limiter whose loudness is
// calibrated once so that boosting does not change the sound below the limit.
import { localStore } from '../shared/storage.js';

export const VOLUME_KEY = 'nalvo-anime-volume';
export const BOOST_MAX = 300;

export const boostAvailable = () => typeof (globalThis.AudioContext ?? globalThis.webkitAudioContext) === 'function';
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
async function calibrateMakeUpGain() {
  const Offline = globalThis.OfflineAudioContext ?? globalThis.webkitOfflineAudioContext;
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

export function createVolumeBooster(video, win = globalThis.window) {
  let context = null;
  let source = null;
  let boostGain = null;
  let makeUp = null;
  let makeUpGain = null;
  let factor = 1;
  let boosted = false;
  const resume = () => {
    if (context?.state === 'suspended') context.resume().then(route, () => {});
  };
  const resumeEvents = [[win, 'pointerdown'], [win, 'keydown'], [video, 'play'], [win.document, 'visibilitychange']];

  function connect() {
    if (source || context?.state !== 'running') return;
    try {
      source = context.createMediaElementSource(video);
      boostGain = context.createGain();
      makeUp = context.createGain();
      boostGain.connect(configureCompressor(context.createDynamicsCompressor())).connect(makeUp).connect(context.destination);
    } catch {
      source = null;
    }
  }

  function route() {
    connect();
    if (!source) return;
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
    const Context = globalThis.AudioContext ?? globalThis.webkitAudioContext;
    try {
      context = new Context();
    } catch {
      context = null;
      return;
    }
    for (const [target, name] of resumeEvents) target.addEventListener(name, resume, { capture: true, passive: true });
    context.addEventListener?.('statechange', route);
    calibrateMakeUpGain().then((gain) => {
      makeUpGain = gain;
      route();
    });
  }

  return {
    setLevel(level) {
      factor = Math.max(1, level / 100);
      if (factor > 1 && !context) start();
      if (context) {
        resume();
        route();
      }
    },
    destroy() {
      for (const [target, name] of resumeEvents) target.removeEventListener(name, resume, { capture: true });
      if (source && boosted) {
        source.disconnect();
        source.connect(context.destination);
        boosted = false;
      }
    },
  };
}
