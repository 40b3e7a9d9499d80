import assert from 'node:assert/strict';
import { test } from 'node:test';
import { rewoundFrom, seekPlacement } from '../../src/player/endSeek.js';

const element = ({ currentTime = 0, ranges = [] } = {}) => ({
  currentTime,
  buffered: { length: ranges.length, start: (i) => ranges[i][0], end: (i) => ranges[i][1] },
});

test('a seek to the end is sought no further than the last buffered frame, and ends the episode there', () => {
  const rows = [
    // name, buffered ranges, target, duration, last segment buffered, [position, ends]
    ['the duration itself, the end buffered', [[164, 180.001]], 180.001, 180.001, true, [179.801, true]],
    ['past the buffered end by a hair', [[164, 180]], 180.001085, 180.001085, true, [179.8, true]],
    ['within the last frames', [[164, 180]], 179.9, 180, true, [179.8, true]],
    ['just before the last frame: an ordinary seek', [[164, 180]], 179.7, 180, true, [179.7, false]],
    ['the last frames missing', [[0, 179.2]], 180, 180, true, [179, true]],
    ['the end not yet buffered', [[0, 60]], 180, 180, false, [178.5, true]],
    ['near the end, the end not yet buffered: an ordinary seek', [[0, 3]], 5.4, 6, false, [5.4, false]],
    ['within the last frames, the end not yet buffered', [[0, 3]], 5.9, 6, false, [4.5, true]],
    ['a gap before the buffered end', [[0, 60], [170, 180]], 180, 180, true, [179.8, true]],
    ['the end buffered, the last segment not yet marked', [[0, 180]], 180, 180, false, [178.5, true]],
    ['an ordinary seek, far from the end', [[0, 60]], 90, 180, false, [90, false]],
    ['the start', [[0, 6]], 0, 6, true, [0, false]],
    ['a six-second episode to its end', [[0, 6]], 6, 6, true, [5.8, true]],
    ['no duration yet', [], 42, NaN, false, [42, false]],
    ['an endless stream', [[0, 60]], 60, Infinity, false, [60, false]],
    ['nothing buffered, a stream shorter than the slack', [], 1, 1, false, [0, true]],
  ];
  for (const [name, ranges, target, duration, complete, [position, ends]] of rows) {
    const placed = seekPlacement(element({ ranges }), target, duration, complete);
    assert.equal(placed.ends, ends, name);
    assert.ok(Math.abs(placed.position - position) < 1e-9, `${name}: ${placed.position}, not ${position}`);
  }
});

test('only a jump to the start during a seek to the end counts as the pipeline rewinding', () => {
  const rows = [
    // name, element position, pending end target, rewound
    ['at the start with the end sought', 0, 179.8, true],
    ['a few frames in', 0.3, 179.8, true],
    ['short of the end', 170, 179.8, false],
    ['already there', 179.8, 179.8, false],
    ['no seek under way', 0, null, false],
    ['an episode shorter than a frame step', 0, 0.2, false],
  ];
  for (const [name, currentTime, target, rewound] of rows) {
    assert.equal(rewoundFrom(element({ currentTime }), target), rewound, name);
  }
});
