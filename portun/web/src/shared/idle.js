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

// Work too long for one idle period, written as a generator that yields
// between steps: each idle period runs steps while it has time left (at least
// one, so that the work always advances), and never much beyond one frame,
// so that a scroll or a key press that arrives meanwhile waits for one step
// at most. `done` runs after the last step. Without idle callbacks every step
// runs at once.
const SLICE_LIMIT_MS = 8;

export function whenIdleInSlices(steps, global = globalThis, done = () => {}) {
  if (typeof global.requestIdleCallback !== 'function') {
    while (!steps.next().done);
    done();
    return;
  }
  const clock = global.performance ?? globalThis.performance;
  const slice = (deadline) => {
    const started = clock.now();
    for (;;) {
      if (steps.next().done) {
        done();
        return;
      }
      if (deadline.timeRemaining() <= 0 || clock.now() - started >= SLICE_LIMIT_MS) break;
    }
    global.requestIdleCallback(slice, { timeout: IDLE_DEADLINE_MS });
  };
  global.requestIdleCallback(slice, { timeout: IDLE_DEADLINE_MS });
}
