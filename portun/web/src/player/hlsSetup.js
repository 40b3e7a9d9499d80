// The hls.js settings of the player: the worker shipped beside hls.js, the
// load policies (loadPolicies.js), buffers bounded for the web view's memory.
import hlsWorkerUrl from 'hls.js/dist/hls.worker.js?url';
import { readSession } from '../shared/storage.js';
import { FRAG_LOAD_POLICY, KEY_LOAD_POLICY, MANIFEST_LOAD_POLICY, PLAYLIST_LOAD_POLICY } from './loadPolicies.js';

export const STREAM_BANDWIDTH_KEY = 'nalvo-stream-bandwidth';
const MIN_BANDWIDTH = 500000;
const MAX_BANDWIDTH = 2e8;
const MIB = 1024 * 1024;

export const HLS_BASE_CONFIG = Object.freeze({
  enableWorker: true,
  workerPath: new URL(hlsWorkerUrl, globalThis.location?.href ?? 'http://127.0.0.1/').href,
  preferManagedMediaSource: false,
  useMediaCapabilities: true,
});

// A bandwidth estimate worth keeping, as a whole number, or null.
export function usableBandwidth(value) {
  const number = Number(value);
  return Number.isFinite(number) && number >= MIN_BANDWIDTH ? Math.min(Math.round(number), MAX_BANDWIDTH) : null;
}

export function mainHlsConfig({ large, titleMode, startPosition = 0 }) {
  const stored = usableBandwidth(readSession(STREAM_BANDWIDTH_KEY));
  return {
    ...HLS_BASE_CONFIG,
    ...(stored === null ? {} : { abrEwmaDefaultEstimate: stored }),
    startFragPrefetch: true,
    // No interstitials here; hls.js's interstitials controller would otherwise
    // restart loading at the position it noted when the playlist was read,
    // undoing the start the player settles then (see streamSource.js).
    enableInterstitialPlayback: false,
    // The first segments loaded are those at the position playback starts
    // from (-1: hls.js's own choice, the start of a stream on demand).
    startPosition: startPosition > 0 ? startPosition : -1,
    backBufferLength: 30,
    maxBufferLength: 30,
    maxMaxBufferLength: 60,
    maxBufferSize: (large ? 64 : 24) * MIB,
    capLevelOnFPSDrop: true,
    capLevelToPlayerSize: !titleMode,
    manifestLoadPolicy: MANIFEST_LOAD_POLICY,
    playlistLoadPolicy: PLAYLIST_LOAD_POLICY,
    fragLoadPolicy: FRAG_LOAD_POLICY,
    keyLoadPolicy: KEY_LOAD_POLICY,
    renderTextTracksNatively: true,
    subtitleDisplay: false,
  };
}
