import assert from 'node:assert/strict';
import { test } from 'node:test';
import { applyQualityLevel, pickQualityLevel, qualityLabel, qualityMenuLabel, qualityOptions } from '../../src/player/quality.js';

test('quality labels', () => {
  const rows = [[[2160, 16e6], '4k · 16.0 mbps'], [[1080, 4.25e6], '1080p · 4.3 mbps'], [[720, 0], '720p'],
    [[0, 800000], '0.8 mbps'], [[0, 0], 'source']];
  for (const [[height, bitrate], label] of rows) assert.equal(qualityLabel(height, bitrate), label);
});

test('options are sorted tallest first; the pick fits the setting or takes the smallest', () => {
  const options = qualityOptions([{ height: 480, bitrate: 1e6 }, { height: 1080, bitrate: 5e6 }, { height: 1080, bitrate: 6e6 }, { height: 720, bitrate: 3e6 }]);
  assert.deepEqual(options.map((o) => o.index), [2, 1, 3, 0]);
  assert.equal(pickQualityLevel('auto', options), -1);
  assert.equal(pickQualityLevel('1080p', options), 2);
  assert.equal(pickQualityLevel('720p', options), 3);
  assert.equal(pickQualityLevel('360p', options), 0);
  assert.equal(pickQualityLevel('720p', qualityOptions([{ bitrate: 3e6 }, { bitrate: 1e6 }])), 1);
  assert.equal(pickQualityLevel('720p', []), -1);
});

test('applyQualityLevel accepts -1 and known indices only', () => {
  const hls = { nextLevel: -1, manualLevel: -1 };
  assert.equal(applyQualityLevel(hls, 2, [0, 1, 2]), true);
  assert.equal(hls.nextLevel, 2);
  for (const bad of [3, -2, 1.5, '1', null]) assert.equal(applyQualityLevel(hls, bad, [0, 1, 2]), false);
});

test('the menu label says what is requested and what auto plays', () => {
  const options = qualityOptions([{ height: 720, bitrate: 3e6 }, { height: 1080, bitrate: 5e6 }]);
  assert.equal(qualityMenuLabel({ options, selected: 1, active: 1, automatic: -1 }), '1080p');
  assert.equal(qualityMenuLabel({ options, selected: 1, active: 0, automatic: -1 }), 'requesting: 1080p');
  assert.equal(qualityMenuLabel({ options, selected: -1, active: 0, automatic: 0 }), 'auto · 720p');
  assert.equal(qualityMenuLabel({ options, selected: -1, active: -1, automatic: -1 }), 'auto');
});
