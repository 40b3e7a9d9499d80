import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createQualityPolicy } from '../../src/player/qualityPolicy.js';

// A policy over a playback context the test moves, with a quality setting it changes.
function policyIn(setting) {
  const at = { context: 'episode 1|sub', setting };
  const policy = createQualityPolicy({ playbackContext: () => at.context, readPreference: () => at.setting });
  return { policy, at };
}

test('4k asked for holds in its playback context only, and never where it failed', () => {
  const { policy, at } = policyIn('1080p');
  assert.equal(policy.request(), '');
  assert.equal(policy.giveUp4k(), false, 'nothing asked for 4k, nothing to give up');
  policy.choose4k();
  assert.equal(policy.request(), '2160p');
  assert.equal(policy.preference(), '2160p');
  at.context = 'episode 2|sub';
  assert.equal(policy.request(), '', 'the next episode starts from the setting');
  assert.equal(policy.preference(), '1080p');
  at.context = 'episode 1|sub';
  assert.equal(policy.giveUp4k(), true);
  assert.deepEqual([policy.request(), policy.failedHere(), policy.largeBuffer()], ['', true, false]);
  policy.choose4k();
  assert.equal(policy.request(), '2160p', 'asking again clears the failure');
});

test('a setting that starts in 4k asks "auto" until 4k fails in that context', () => {
  const { policy, at } = policyIn('auto');
  assert.deepEqual([policy.request(), policy.startRequest(), policy.largeBuffer()], ['auto', 'auto', true]);
  assert.equal(policy.giveUp4k(), true);
  assert.deepEqual([policy.request(), policy.startRequest()], ['', 'auto']);
  at.context = 'episode 1|dub';
  assert.equal(policy.request(), 'auto');
});

test('the requests and sources of two quality states have different keys', () => {
  const { policy } = policyIn('1080p');
  const before = [policy.requestKey(), policy.sourceKey()];
  policy.choose4k();
  assert.notEqual(policy.requestKey(), before[0]);
  assert.notEqual(policy.sourceKey(), before[1]);
});

test('a fallback from 4k is told once per episode, and only where 4k was asked for', () => {
  const { policy, at } = policyIn('1080p');
  policy.infoArrived({ qualityFallback: true, has4k: false });
  assert.equal(policy.tellFallback('episode 1'), false, 'nobody asked for 4k');
  policy.choose4k();
  policy.infoArrived({ qualityFallback: false, has4k: false });
  assert.equal(policy.tellFallback('episode 1'), false, 'the 4k request is still on its way');
  policy.infoArrived({ qualityFallback: true, has4k: false });
  assert.deepEqual([policy.tellFallback('episode 1'), policy.tellFallback('episode 1')], [true, false]);
  policy.giveUp4k();
  policy.infoArrived({ qualityFallback: false, has4k: false });
  assert.equal(policy.tellFallback('episode 1b'), true, 'a source without 4k after the failure');
  policy.clearFallback();
  assert.equal(policy.tellFallback('episode 1c'), false);
  at.context = 'episode 2|sub';
  policy.infoArrived({ qualityFallback: true, has4k: false });
  assert.equal(policy.tellFallback('episode 2'), false, '4k was asked for in another episode');
});

test('a changed setting starts afresh; one with the same 4k flags keeps the source', () => {
  const { policy, at } = policyIn('720p');
  policy.choose4k();
  policy.giveUp4k();
  at.setting = '1080p';
  assert.equal(policy.settingChanged(), false);
  assert.equal(policy.failedHere(), true);
  at.setting = '2160p';
  assert.equal(policy.settingChanged(), true);
  assert.deepEqual([policy.failedHere(), policy.request(), policy.flags], [false, '2160p', { prefer4k: true, auto4k: true }]);
  at.setting = 'auto';
  assert.equal(policy.settingChanged(), true);
  assert.equal(policy.request(), 'auto', 'no longer asked for 4k by name');
});
