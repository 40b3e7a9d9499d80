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

// A step that cannot be split (a large write to storage) waits until the user
// has neither scrolled, typed nor pointed for a second, then for an idle
// period: run in the middle of a scroll it would stall the scroll for as long
// as it takes. Without idle callbacks or events it runs at once.
const QUIET_MS = 1000;
const INPUT_EVENTS = ['scroll', 'wheel', 'keydown', 'pointerdown', 'touchmove'];
const LISTEN = { capture: true, passive: true };

export function whenInputQuiet(work, global = globalThis) {
  if (typeof global.requestIdleCallback !== 'function' || typeof global.addEventListener !== 'function') {
    work();
    return;
  }
  const clock = global.performance ?? globalThis.performance;
  let last = clock.now();
  const onInput = () => { last = clock.now(); };
  for (const type of INPUT_EVENTS) global.addEventListener(type, onInput, LISTEN);
  const check = () => {
    const left = QUIET_MS - (clock.now() - last);
    if (left > 0) {
      global.setTimeout(check, left);
      return;
    }
    for (const type of INPUT_EVENTS) global.removeEventListener(type, onInput, LISTEN);
    global.requestIdleCallback(() => work(), { timeout: IDLE_DEADLINE_MS });
  };
  global.setTimeout(check, QUIET_MS);
}
