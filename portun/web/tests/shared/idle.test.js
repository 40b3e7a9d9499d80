import assert from 'node:assert/strict';
import { test } from 'node:test';
import { whenIdleInSlices, whenInputQuiet } from '../../src/shared/idle.js';
import { fakeTime } from '../support/fakes.js';

// An idle queue run by hand; each period allows `steps` deadline checks
// before it reports no time left.
function idleQueue(steps) {
  const queue = [];
  return {
    global: { requestIdleCallback: (callback) => queue.push(callback) },
    pending: () => queue.length,
    runOne() {
      let left = steps;
      queue.shift()({ didTimeout: false, timeRemaining: () => (left-- > 0 ? 10 : 0) });
    },
  };
}

function* counting(log, count) {
  for (let i = 0; i < count; i++) {
    log.push(i);
    yield;
  }
}

test('work in slices runs one step per period check and goes on in the next idle period', () => {
  const idle = idleQueue(2);
  const log = [];
  const done = [];
  whenIdleInSlices(counting(log, 7), idle.global, () => done.push('done'));
  assert.deepEqual(log, [], 'nothing runs before the page is idle');
  const periods = [];
  while (idle.pending() > 0) {
    idle.runOne();
    periods.push(log.length);
  }
  assert.deepEqual(periods, [3, 6, 7]);
  assert.deepEqual(done, ['done']);
});

test('without idle callbacks the work runs to its end at once', () => {
  const log = [];
  let finished = false;
  whenIdleInSlices(counting(log, 5), {}, () => { finished = true; });
  assert.deepEqual(log, [0, 1, 2, 3, 4]);
  assert.ok(finished);
});

// A window of fakes: events, timers from `time`, idle callbacks run at once.
function quietWindow(time) {
  const events = new EventTarget();
  return Object.assign(events, {
    performance: { now: time.now },
    setTimeout: time.setTimeout,
    requestIdleCallback: (callback) => callback({ didTimeout: false, timeRemaining: () => 10 }),
  });
}

test('work kept for a quiet moment waits until the user has not scrolled or typed for a second', async () => {
  const time = fakeTime();
  const win = quietWindow(time);
  let ran = 0;
  whenInputQuiet(() => { ran += 1; }, win);
  for (const type of ['scroll', 'wheel', 'keydown', 'pointerdown', 'touchmove']) {
    await time.advance(600);
    win.dispatchEvent(new Event(type));
    assert.equal(ran, 0, `held by ${type}`);
  }
  await time.advance(999);
  assert.equal(ran, 0);
  await time.advance(1);
  assert.equal(ran, 1);
  win.dispatchEvent(new Event('scroll'));
  await time.advance(5000);
  assert.equal(ran, 1, 'it runs once');
  assert.equal(time.pending(), 0);
});
