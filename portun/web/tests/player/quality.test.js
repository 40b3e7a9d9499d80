import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  applyQualityLevel, pickQualityLevel, qualityLabel, qualityMenuLabel, qualityOptions, qualitySettingUnavailable,
} from '../../src/player/quality.js';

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
  // Paused, nothing is requested until playback goes on.
  assert.equal(qualityMenuLabel({ options, selected: 1, active: 0, automatic: -1 }, true), '1080p');
  assert.equal(qualityMenuLabel({ options, selected: -1, active: 0, automatic: 0 }), 'auto · 720p');
  assert.equal(qualityMenuLabel({ options, selected: -1, active: -1, automatic: -1 }), 'auto');
});

test('a fixed quality setting is unavailable when no level has exactly its height', () => {
  const options = qualityOptions([{ height: 720, bitrate: 3e6 }, { height: 360, bitrate: 1e6 }]);
  const rows = [
    ['720p', options, false],
    ['1080p', options, true],
    // 360p is there, a taller or shorter level does not stand in for it.
    ['360p', qualityOptions([{ height: 480, bitrate: 1e6 }, { height: 240, bitrate: 5e5 }]), true],
    // Automatic and 4k take the best there is; they are never unavailable.
    ['auto', options, false],
    ['2160p', options, false],
    // Before the levels are known nothing can be said.
    ['1080p', [], false],
    ['1080p', qualityOptions([{ bitrate: 3e6 }]), true],
  ];
  for (const [setting, levels, expected] of rows) assert.equal(qualitySettingUnavailable(setting, levels), expected, setting);
});
