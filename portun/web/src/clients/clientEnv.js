// What the clients take from the page: fetch, the clock, timers, the two
// stores and the window for events. Tests hand in fakes; the pages use the
// browser's own.
import { localStore, sessionStore } from '../shared/storage.js';
import { whenIdle, whenIdleInSlices, whenInputQuiet } from '../shared/idle.js';

export function browserEnv() {
  return {
    fetch: (...args) => globalThis.fetch(...args),
    now: () => Date.now(),
    setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
    clearTimeout: (timer) => globalThis.clearTimeout(timer),
    // Work nobody waits for (copies kept for a reload) runs when the page is idle.
    whenIdle,
    // The same for a large copy, made over several idle periods (steps from
    // a generator); `done` writes it once the user pauses scrolling.
    whenIdleInSlices: (steps, done) => whenIdleInSlices(steps, globalThis, () => whenInputQuiet(done)),
    local: localStore,
    session: sessionStore,
    events: globalThis.window ?? null,
    location: undefined,
    // Stored snapshots are keyed by the shared module's address, so a new
    // build never reads an old build's data.
    moduleUrl: import.meta.url,
  };
}

export function clientEnv(overrides = {}) {
  return { ...browserEnv(), ...overrides };
}
