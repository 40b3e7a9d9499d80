// What every request of the shared module has in common: its own-origin
// addresses, reading a reply that may not be JSON, and telling an abort from
// a failure.

// Parses a reply body; a body that is not JSON gives `fallback` (the reply was
// not what the caller asked for). A failure while reading the body (the
// connection dropped, the request was aborted) is thrown as it is.
export async function readJson(response, fallback = undefined) {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

export const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function isAbortError(error) {
  return error?.name === 'AbortError';
}

export function abortError(message = 'request aborted') {
  return new DOMException(message, 'AbortError');
}

// The reason to reject with when `signal` has aborted: its own reason when it
// gave one, else a plain abort error.
export function abortReason(signal) {
  return signal?.reason ?? abortError();
}

// Runs `work` with a signal that aborts with `timeoutError` after `ms`, or
// when `outer` aborts. The timer is always cleared.
export async function withTimeLimit(ms, timeoutError, work, { outer, setTimer, clearTimer }) {
  const controller = new AbortController();
  const timer = setTimer(() => controller.abort(timeoutError()), ms);
  const relay = () => controller.abort(abortReason(outer));
  if (outer?.aborted) relay();
  else outer?.addEventListener('abort', relay, { once: true });
  try {
    return await work(controller.signal);
  } catch (error) {
    throw controller.signal.aborted ? abortReason(controller.signal) : error;
  } finally {
    clearTimer(timer);
    outer?.removeEventListener('abort', relay);
  }
}
