import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createStallWatch, HELD_STALL_MS, stallPeriod, UNFED_STALL_MS } from '../../src/player/stallWatch.js';

const element = (currentTime, ranges, seeking = false) => ({
  currentTime,
  seeking,
  buffered: { length: ranges.length, start: (i) => ranges[i][0], end: (i) => ranges[i][1] },
});

test('an element stands where waiting cannot help when it holds media past its position or nothing is on its way', () => {
  const rows = [
    // name, position, buffered ranges, seeking, loader idle for (ms), near the end, period
    ['media held right after the position', 2.03, [[0, 6]], false, 0, false, HELD_STALL_MS],
    ['media past a hole a spoiled segment left', 2.05, [[0, 2.04], [4, 6]], false, 0, false, HELD_STALL_MS],
    ['media held past a seek still under way', 2.03, [[0, 6]], true, 0, false, 0],
    ['less than a second ahead, more on its way', 2.5, [[0, 3.2]], false, 0, false, 0],
    ['nothing ahead, a segment on its way (the network is slow)', 2.26, [[0, 2.08]], false, 0, false, 0],
    ['nothing buffered yet, the playlist on its way', 0, [], false, 0, false, 0],
    ['a load ended a moment ago', 2.26, [[0, 2.08]], false, 1000, false, 0],
    // WebKitGTK dropped the frames after the hole hls.js bridged: hls.js
    // holds the stream loaded to its end, and the element waits for nothing.
    ['nothing ahead, nothing on its way', 2.26, [[0.02, 2.08]], false, 1500, false, UNFED_STALL_MS],
    ['a seek into that hole, nothing on its way', 2.26, [[0.02, 2.08]], true, 4000, false, UNFED_STALL_MS],
    ['the last frames missing at the end (the end check ends it)', 5.2, [[0, 5.2]], false, 4000, true, 0],
  ];
  for (const [name, position, ranges, seeking, loadIdleMs, nearEnd, expected] of rows) {
    assert.equal(stallPeriod(element(position, ranges, seeking), { loadIdleMs, nearEnd }), expected, name);
  }
});

test('the watch fires once the element stood still for the whole period, then counts again', () => {
  const period = 5000;
  const look = createStallWatch();
  assert.equal(look(0, 2.26, period), false);
  assert.equal(look(period - 1, 2.26, period), false);
  assert.equal(look(period, 2.26, period), true);
  assert.equal(look(period + 1000, 2.26, period), false, 'counts a new period from the firing');
  assert.equal(look(2 * period, 2.26, period), true);

  // Moving, or no longer looking stuck, starts the count over.
  const moved = createStallWatch();
  assert.equal(moved(0, 2, period), false);
  assert.equal(moved(3000, 2.5, period), false);
  assert.equal(moved(period + 1000, 2.5, period), false);
  assert.equal(moved(period + 3000, 2.5, period), true);
  const waited = createStallWatch();
  assert.equal(waited(0, 2, period), false);
  assert.equal(waited(3000, 2, 0), false);
  assert.equal(waited(period + 2000, 2, period), false);
  assert.equal(waited(period + 3000, 2, period), true);
});
