// The hls.js settings of the player: the worker shipped beside hls.js, load
// policies sized for a local server that may itself be waiting on a provider,
// buffers bounded for the web view's memory.
import hlsWorkerUrl from 'hls.js/dist/hls.worker.js?url';
import { readSession } from '../shared/storage.js';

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

export function buildLoadPolicy(ttfb, load, timeoutRetries, errorRetries) {
  return {
    default: {
      maxTimeToFirstByteMs: ttfb,
      maxLoadTimeMs: load,
      timeoutRetry: { maxNumRetry: timeoutRetries, retryDelayMs: 500, maxRetryDelayMs: 4000, backoff: 'exponential' },
      errorRetry: { maxNumRetry: errorRetries, retryDelayMs: 500, maxRetryDelayMs: 5000, backoff: 'exponential' },
    },
  };
}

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
    manifestLoadPolicy: buildLoadPolicy(23000, 25000, 1, 1),
    playlistLoadPolicy: buildLoadPolicy(8000, 15000, 2, 2),
    fragLoadPolicy: buildLoadPolicy(10000, 45000, 2, 3),
    keyLoadPolicy: buildLoadPolicy(8000, 20000, 2, 2),
    renderTextTracksNatively: true,
    subtitleDisplay: false,
  };
}
