// The load policies hls.js is given: how long it waits for a playlist, a
// segment or a key, and how often and how far apart it asks again. Sized
// for a local server that may itself be waiting on a provider. The playback
// watch and the recovery policy read their own limits from these, so that a
// wait hls.js still bounds is never taken for a stall.

// hls.js's own retries of a load that failed (`errorRetry`) or took too long
// (`timeoutRetry`): from 500 ms, doubling.
const RETRY_DELAY_MS = 500;
const TIMEOUT_RETRY_MAX_DELAY_MS = 4000;
export const ERROR_RETRY_MAX_DELAY_MS = 5000;

function buildLoadPolicy(ttfb, load, timeoutRetries, errorRetries) {
  return {
    default: {
      maxTimeToFirstByteMs: ttfb,
      maxLoadTimeMs: load,
      timeoutRetry: { maxNumRetry: timeoutRetries, retryDelayMs: RETRY_DELAY_MS, maxRetryDelayMs: TIMEOUT_RETRY_MAX_DELAY_MS, backoff: 'exponential' },
      errorRetry: { maxNumRetry: errorRetries, retryDelayMs: RETRY_DELAY_MS, maxRetryDelayMs: ERROR_RETRY_MAX_DELAY_MS, backoff: 'exponential' },
    },
  };
}

export const MANIFEST_LOAD_POLICY = buildLoadPolicy(23000, 25000, 1, 1);
export const PLAYLIST_LOAD_POLICY = buildLoadPolicy(8000, 15000, 2, 2);
export const FRAG_LOAD_POLICY = buildLoadPolicy(10000, 45000, 2, 3);
export const KEY_LOAD_POLICY = buildLoadPolicy(8000, 20000, 2, 2);
