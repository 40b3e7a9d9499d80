// Work that nothing on screen waits for, such as keeping a copy of a reply in
// storage for the next start, runs once the page has nothing else to do, so
// that it never holds up the first posters. Where the platform has no idle
// callbacks it runs at once, as it would have without this.
const IDLE_DEADLINE_MS = 2000;

export function whenIdle(work, global = globalThis) {
  if (typeof global.requestIdleCallback !== 'function') {
    work();
    return;
  }
  global.requestIdleCallback(() => work(), { timeout: IDLE_DEADLINE_MS });
}
