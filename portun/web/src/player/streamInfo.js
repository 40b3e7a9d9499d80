// The stream engine's description of the chosen source: duration, skip marks,
// providers, languages, qualities and subtitle files.
import { NOT_CONFIGURED, RequestError, withMessageSuffix } from '../shared/messages.js';
import { toAbsoluteUrl } from '../shared/pages.js';
import { isFilmFormat } from '../shared/titleText.js';
import { PROVIDER_NAME } from './streamQuery.js';

export const STREAM_INFO_TIMEOUT_MS = 23000;
// Every provider asked for the dub has none: the sub may still play.
export const DUB_UNAVAILABLE = 'DUB_UNAVAILABLE';

export async function fetchStreamInfo(query, signal, { fetchImpl = globalThis.fetch, timeoutMs = STREAM_INFO_TIMEOUT_MS } = {}) {
  const own = new AbortController();
  const forward = () => own.abort(signal.reason);
  if (signal?.aborted) forward();
  else signal?.addEventListener('abort', forward, { once: true });
  const timer = setTimeout(() => {
    const error = new Error(withMessageSuffix('stream information request timed out'));
    error.name = 'TimeoutError';
    own.abort(error);
  }, timeoutMs);
  try {
    const response = await fetchImpl(toAbsoluteUrl(`/stream/info?${query}`), { signal: own.signal });
    if (!response.ok) {
      // The engine's own words when no provider is configured: they name the settings.
      if (response.headers.get('x-error-class') === 'not-configured') {
        throw new RequestError(await response.text(), { code: NOT_CONFIGURED, status: response.status });
      }
      if (response.headers.get('x-error-class') === 'dub-unavailable') {
        throw new RequestError('stream information request failed', { code: DUB_UNAVAILABLE, status: response.status });
      }
      throw new RequestError('stream information request failed', { code: 'STREAM_INFO_UNAVAILABLE', status: response.status });
    }
    return await response.json();
  } catch (error) {
    if (own.signal.aborted && !signal?.aborted) {
      throw new RequestError('stream information request timed out', { code: 'STREAM_INFO_TIMEOUT' });
    }
    throw error;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', forward);
  }
}

function marker(value) {
  const start = Number(value?.start);
  const end = Number(value?.end);
  return Number.isFinite(start) && Number.isFinite(end) && end > start ? { start, end } : null;
}

const uniqueMatching = (values, pattern) => [...new Set((Array.isArray(values) ? values : [])
  .filter((value) => typeof value === 'string' && pattern.test(value)))];

// The members of the reply the page uses, read defensively.
export function readStreamInfo(reply) {
  const duration = Number(reply?.duration);
  const source = reply?.source && typeof reply.source === 'object' ? reply.source : {};
  return {
    duration: Number.isFinite(duration) && duration > 0 ? duration : 0,
    intro: marker(reply?.intro),
    outro: marker(reply?.outro),
    provider: typeof source.provider === 'string' ? source.provider : '',
    sourceLanguage: typeof source.language === 'string' ? source.language : '',
    providers: uniqueMatching(reply?.providers, PROVIDER_NAME),
    languages: uniqueMatching(reply?.languages, /^[a-z]{2,3}$/),
    qualityFallback: reply?.quality_fallback === true,
    has4k: (Array.isArray(reply?.qualities) ? reply.qualities : []).some((q) => Number(q?.height) >= 2160),
    available4k: reply?.available_4k === true,
  };
}

// `dubMissing`: the engine said that no provider has the dub.
export function unavailableMessage(status, { provider, titleType, format, dubMissing = false }) {
  let text;
  if (status === 404) {
    if (provider) text = 'this server is unavailable for this title; try another server';
    else if (dubMissing) text = `${isFilmFormat(format) ? "this anime's" : "this episode's"} dub is unavailable from all providers; try sub`;
    else if (titleType === 'movie') text = 'this movie is unavailable from all providers';
    else if (!titleType && isFilmFormat(format)) text = 'this anime is unavailable from all providers';
    else text = 'this episode is unavailable from all providers';
  } else {
    text = titleType === 'movie' ? 'unable to load this movie; please try again' : 'unable to load this episode; please try again';
  }
  return withMessageSuffix(text);
}
