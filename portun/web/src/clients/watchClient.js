// The movie and show catalogue client: the metadata service's "/api/watch/"
// routes, validated, cached in memory (and, except searches, in session
// storage) and shared by the callers that ask at the same time.
import { NOT_CONFIGURED, RequestError } from '../shared/messages.js';
import { toAbsoluteUrl } from '../shared/pages.js';
import { abortReason, isObject, readJson, withTimeLimit } from '../shared/requests.js';
import { SharedRequests } from '../shared/sharedRequest.js';
import { jsonInSteps } from '../shared/jsonInSteps.js';
import { readStoredJson } from '../shared/storage.js';
import { TimedCache, isFresh } from '../shared/timedCache.js';
import { clientEnv } from './clientEnv.js';
import {
  validateDetails, validateHome, validatePage, validateSeason,
} from './watchValidation.js';

export const METADATA_LIFETIME = 600000;
export const METADATA_LIMIT = 128;
export const METADATA_TIME_LIMIT = 30000;
export const METADATA_SESSION_PREFIX = 'nalvo-watch-metadata-';

const timedOut = () => new RequestError('movie and show metadata timed out', { code: 'WATCH_METADATA_TIMEOUT' });
const unavailable = (status) => new RequestError('movie and show metadata is unavailable', {
  code: status === 404 ? 'WATCH_TITLE_NOT_FOUND' : 'WATCH_METADATA_UNAVAILABLE', status,
});

// A failed reply: the service's own words when it says the catalogue is not
// configured (they name the settings), else the generic failure.
async function failure(response) {
  const body = await readJson(response, undefined).catch(() => undefined);
  if (isObject(body) && body.code === NOT_CONFIGURED && typeof body.error === 'string') {
    const error = new RequestError(body.error, { code: NOT_CONFIGURED, status: response.status });
    error.missing = Array.isArray(body.missing) ? body.missing.filter((name) => typeof name === 'string') : [];
    return error;
  }
  return unavailable(response.status);
}

export function nextSeasonNumber(seasons, current) {
  if (!Number.isSafeInteger(current) || current <= 0 || !Array.isArray(seasons)) return null;
  const later = seasons
    .filter((season) => isObject(season) && Number.isSafeInteger(season.number) && season.number > current
      && (season.episodeCount === undefined || season.episodeCount > 0))
    .map((season) => season.number);
  return later.length > 0 ? Math.min(...later) : null;
}

export function createWatchClient(overrides) {
  const env = clientEnv(overrides);
  const memory = new TimedCache({ lifetime: METADATA_LIFETIME, limit: METADATA_LIMIT, now: env.now });
  const requests = new SharedRequests();

  function fromSession(key, validate) {
    const sessionKey = METADATA_SESSION_PREFIX + key;
    const stored = readStoredJson(env.session, sessionKey);
    if (stored === undefined) return undefined;
    if (isObject(stored) && isFresh(stored.expiresAt, env.now(), METADATA_LIFETIME)) {
      try {
        return validate(stored.value);
      } catch {
        // A stored reply that no longer passes is as good as none.
      }
    }
    env.session.remove(sessionKey);
    return undefined;
  }

  async function request(route, query, validate, signal) {
    const url = toAbsoluteUrl(`/api/watch/${route}?${query}`, env.location);
    const reply = await withTimeLimit(METADATA_TIME_LIMIT, timedOut, async (limited) => {
      const response = await env.fetch(url, { signal: limited });
      if (!response.ok) throw await failure(response);
      const body = await readJson(response, undefined);
      if (body === undefined) throw unavailable(response.status);
      return body;
    }, { outer: signal, setTimer: env.setTimeout, clearTimer: env.clearTimeout });
    const value = validate(reply);
    return { value, reply };
  }

  async function fetchWatchMetadata(route, params, validate, signal) {
    if (signal?.aborted) throw abortReason(signal);
    const query = new URLSearchParams(params).toString();
    const key = `${route}?${query}`;
    const cached = memory.get(key);
    if (cached !== undefined) return cached;
    const stored = route === 'search' ? undefined : fromSession(key, validate);
    if (stored !== undefined) {
      memory.set(key, stored);
      return stored;
    }
    return requests.join(key, async (shared) => {
      const { value, reply } = await request(route, query, validate, shared);
      memory.set(key, value);
      if (route !== 'search') {
        const expiresAt = env.now() + METADATA_LIFETIME;
        const text = [];
        env.whenIdleInSlices(jsonInSteps({ expiresAt, value: reply }, text), () => env.session.write(METADATA_SESSION_PREFIX + key, text.join('')));
      }
      return value;
    }, { signal, leaveReason: abortReason });
  }

  const pageNumber = (page) => (Number.isSafeInteger(page) && page > 0 ? page : 1);

  return {
    fetchWatchMetadata,
    watchHome: (signal) => fetchWatchMetadata('home', [], validateHome, signal),
    watchDiscover: (type, category, page = 1, signal) => fetchWatchMetadata('discover',
      [['type', type], ['category', category], ['page', pageNumber(page)]], validatePage, signal),
    watchSearch: (type, query, page = 1, signal) => fetchWatchMetadata('search',
      [['type', type], ['q', String(query ?? '').trim()], ['page', pageNumber(page)]], validatePage, signal),
    watchDetails: (type, id, signal) => fetchWatchMetadata('details', [['type', type], ['id', id]], validateDetails, signal),
    watchSeason: (id, season, signal) => fetchWatchMetadata('season', [['id', id], ['season', season]], validateSeason, signal),
  };
}

const page = createWatchClient();

export const {
  watchHome, watchDiscover, watchSearch, watchDetails, watchSeason,
} = page;
