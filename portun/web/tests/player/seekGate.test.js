import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createSeekGate, holds, prerollsFromStart } from '../../src/player/seekGate.js';

const element = ({ readyState, currentTime = 0, ranges = [] }) => ({
  readyState,
  currentTime,
  buffered: { length: ranges.length, start: (i) => ranges[i][0], end: (i) => ranges[i][1] },
});

test('the element is sought once it can play, or while it holds nothing to preroll', () => {
  const rows = [
    // readyState, held ranges, target, loads past the start?, may seek
    [0, [], 5, true, false],
    [1, [[0, 2]], 1, true, false],
    [2, [[0, 2]], 1, true, false],
    [3, [[0, 2]], 1, true, true],
    [4, [[0, 2]], 90, true, true],
    // Nothing at 0:00 (a source loaded from its resume position on): sought once it holds the target.
    [1, [[4, 6]], 4.5, true, true],
    [1, [[4, 6]], 9, true, false],
    [1, [], 4.5, true, false],
    // WebKitGTK: only once it can play.
    [1, [[4, 6]], 4.5, false, false],
    [2, [[0, 2]], 1, false, false],
    [3, [[0, 2]], 1, false, true],
  ];
  for (const [readyState, ranges, target, loadsPastStart, expected] of rows) {
    const gate = createSeekGate(element({ readyState, ranges }), !loadsPastStart);
    assert.equal(gate.maySeek(target), expected, JSON.stringify({ readyState, ranges, target, loadsPastStart }));
  }
});

test('once it could play, the element may be sought while it waits, until its source changes', () => {
  const video = element({ readyState: 4, ranges: [[0, 2]] });
  const gate = createSeekGate(video, true);
  assert.equal(gate.maySeek(1), true);
  Object.assign(video, { readyState: 1, currentTime: 30, buffered: element({ readyState: 1 }).buffered });
  assert.equal(gate.maySeek(60), true);
  assert.equal(gate.mayPlay(), false);
  gate.reset();
  assert.equal(gate.maySeek(60), false);
  assert.equal(gate.mayLoadAhead(), false);
});

test('what the element holds', () => {
  const video = element({ readyState: 1, ranges: [[0.05, 2], [4, 6]] });
  assert.deepEqual([0, 1.99, 2, 3, 4.5, 6].map((time) => holds(video, time)), [true, true, false, false, true, false]);
});

test('WebKitGTK, not chromium, loads a source from its start', () => {
  const rows = [
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36', false],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0.0.0 Safari/537.36', false],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0', false],
  ];
  for (const [agent, fromStart] of rows) assert.equal(prerollsFromStart(agent), fromStart, agent);
});
