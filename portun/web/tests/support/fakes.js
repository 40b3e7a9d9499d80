// Fakes for the clients' environment: a scripted fetch with a journal, a
// storage that can be full, broken or hold garbage, and a clock whose timers
// run only when the test moves time.
import { PROXY_KEY_SCRAMBLE } from '../../src/shared/proxyKey.js';
import { guardedStore } from '../../src/shared/storage.js';

// The outside URL behind a proxy-route address, as the server decodes it.
export function decodeProxyKey(key) {
  const bytes = Buffer.from(key.replaceAll('-', '+').replaceAll('_', '/'), 'base64');
  const scramble = Buffer.from(PROXY_KEY_SCRAMBLE);
  for (let i = 0; i < bytes.length; i++) bytes[i] ^= scramble[i % scramble.length];
  return decodeURIComponent(bytes.toString('utf8'));
}

// What a request is about: local routes keep their path and query; proxied
// ones name the outside URL ("proxy https://…", "cover https://…").
export function describeUrl(url) {
  const { pathname, search } = new URL(url);
  const proxied = /^\/(!!|!cover!)\/([^/]+)\/$/.exec(pathname);
  // URL drops an empty query's "?"; the caller's text keeps it.
  if (!proxied) return pathname + (search || (String(url).endsWith('?') ? '?' : ''));
  return `${proxied[1] === '!!' ? 'proxy' : 'cover'} ${decodeProxyKey(proxied[2])}`;
}

export const json = (value, status = 200) => ({ status, body: JSON.stringify(value) });
export const text = (body, status = 200) => ({ status, body });

// A deferred reply the test settles when it wants.
export function later() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

// handler({what, method, body, signal}) gives {status, body}, a promise of
// one, or throws. The fetch honours the signal like a browser's: an abort
// rejects with the signal's reason, before or while waiting for the reply.
export function fakeFetch(handler) {
  const calls = [];
  const fetch = async (url, init = {}) => {
    const call = {
      url, what: describeUrl(url), method: init.method ?? 'GET', body: init.body, aborted: () => Boolean(init.signal?.aborted),
    };
    calls.push(call);
    const { signal } = init;
    if (signal?.aborted) throw signal.reason;
    const aborted = new Promise((_, reject) => {
      signal?.addEventListener('abort', () => reject(signal.reason), { once: true });
    });
    aborted.catch(() => {});
    const reply = await Promise.race([Promise.resolve().then(() => handler(call)), aborted]);
    return new Response(reply.body ?? '', { status: reply.status ?? 200, headers: reply.headers });
  };
  return { fetch, calls, count: (pattern) => calls.filter((c) => pattern.test(c.what)).length };
}

export class MemoryStorage {
  items = new Map();
  full = false;

  get length() { return this.items.size; }
  key(i) { return [...this.items.keys()][i] ?? null; }
  getItem(key) { return this.items.has(key) ? this.items.get(key) : null; }
  setItem(key, value) {
    if (this.full) {
      const error = new Error('quota exceeded');
      error.name = 'QuotaExceededError';
      throw error;
    }
    this.items.set(key, String(value));
  }
  removeItem(key) { this.items.delete(key); }
}

export class BrokenStorage {
  get length() { throw new Error('SecurityError'); }
  key() { throw new Error('SecurityError'); }
  getItem() { throw new Error('SecurityError'); }
  setItem() { throw new Error('SecurityError'); }
  removeItem() { throw new Error('SecurityError'); }
}

export const storeOf = (storage) => guardedStore(() => storage);

// A wall clock that can jump, and timers that fire only from advance().
export function fakeTime(start = 1700000000000) {
  let now = start;
  let nextId = 1;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(callback, ms) {
      const id = nextId++;
      timers.set(id, { at: now + Math.max(0, ms), callback });
      return id;
    },
    clearTimeout(id) { timers.delete(id); },
    // Moves the clock without running timers (a clock correction).
    jump(ms) { now += ms; },
    async advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = Math.max(now, due[1].at);
        due[1].callback();
        await settle();
      }
      now = until;
      await settle();
    },
    pending: () => timers.size,
  };
}

// Lets every queued promise callback run.
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
}

// A client environment made of fakes; `overrides` replaces any part.
export function fakeEnv(overrides = {}) {
  const time = overrides.time ?? fakeTime();
  const localStorage = overrides.localStorage ?? new MemoryStorage();
  const sessionStorage = overrides.sessionStorage ?? new MemoryStorage();
  const events = new EventTarget();
  return {
    time,
    localStorage,
    sessionStorage,
    env: {
      fetch: overrides.fetch ?? (() => { throw new Error('no fetch expected'); }),
      now: time.now,
      setTimeout: time.setTimeout,
      clearTimeout: time.clearTimeout,
      local: storeOf(localStorage),
      session: storeOf(sessionStorage),
      events,
      location: { origin: 'http://127.0.0.1:4455', href: 'http://127.0.0.1:4455/index.html' },
      moduleUrl: 'http://127.0.0.1:4455/assets/tvNav-abcdefgh.js',
    },
  };
}
