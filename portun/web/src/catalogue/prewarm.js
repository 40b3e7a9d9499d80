// Before the page leaves for the player, a movie's or show's stream starts
// resolving: one "/stream/info" request for the address's query, sent once
// per five minutes, its reply thrown away. A failure lets the next one go.
import { parseTitleParams, setTitleParams } from '../clients/playerLinks.js';
import { toAbsoluteUrl } from '../shared/pages.js';
import { getQualityPreference, getWatchLanguage, isLanguageCode } from '../shared/settings.js';

export const PREWARM_MEMORY = 300000;
export const PREWARM_TIME_LIMIT = 20000;

// The "/stream/info" query that prewarms a player address; null for an
// address that names no movie or show.
export function prewarmQuery(address, { quality = getQualityPreference(), language = getWatchLanguage() } = {}) {
  let params;
  try {
    params = new URL(address, 'http://127.0.0.1/').searchParams;
  } catch {
    return null;
  }
  const title = parseTitleParams(params);
  if (!title) return null;
  const episode = /^[1-9]\d*$/.test(params.get('episode') ?? '') ? Number(params.get('episode')) : 1;
  const chosenLanguage = params.get('language');
  const query = new URLSearchParams([
    ['episode', String(episode)],
    ['language', isLanguageCode(chosenLanguage) ? chosenLanguage : language],
    ['session', 'prewarm'],
  ]);
  if (quality === 'auto' || quality === '2160p') query.set('preferred_quality', 'auto');
  if (!setTitleParams(query, title, episode)) return null;
  return query.toString();
}

export function createPrewarmer({
  fetch = (...args) => globalThis.fetch(...args), now = () => Date.now(),
  setTimeout: setTimer = (...args) => globalThis.setTimeout(...args),
  clearTimeout: clearTimer = (...args) => globalThis.clearTimeout(...args), location,
} = {}) {
  const sent = new Map();

  function forget(query, at) {
    if (sent.get(query) === at) sent.delete(query);
  }

  // Sends the prewarm for `address` unless one went out within five minutes.
  return function prewarm(address, options) {
    const query = prewarmQuery(address, options);
    if (query === null) return false;
    const at = now();
    for (const [key, time] of sent) if (at - time > PREWARM_MEMORY || at < time) sent.delete(key);
    if (sent.has(query)) return false;
    sent.set(query, at);
    const controller = new AbortController();
    const timer = setTimer(() => controller.abort(), PREWARM_TIME_LIMIT);
    Promise.resolve()
      .then(() => fetch(toAbsoluteUrl(`/stream/info?${query}`, location), { signal: controller.signal }))
      .then((response) => {
        if (!response.ok) forget(query, at);
        response.body?.cancel?.()?.catch?.(() => {});
      })
      .catch(() => forget(query, at))
      .finally(() => clearTimer(timer));
    return true;
  };
}
