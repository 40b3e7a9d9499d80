import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pickSpatialTarget } from '../../src/tv/spatial.js';
import { TV_MODE_KEY, detectTvMode } from '../../src/tv/tvMode.js';
import { MemoryStorage, storeOf } from '../support/fakes.js';

test('right picks the nearest control on the same row over a nearer one below', () => {
  const origin = { x: 100, y: 100 };
  const sameRow = { id: 'row', x: 260, y: 100 };
  const below = { id: 'below', x: 140, y: 180 };
  assert.equal(pickSpatialTarget(origin, [below, sameRow], 'right').id, 'row');
});

test('controls less than 8 px ahead are never chosen; ties go to the first', () => {
  const origin = { x: 100, y: 100 };
  assert.equal(pickSpatialTarget(origin, [{ x: 95, y: 100 }], 'left'), null);
  assert.equal(pickSpatialTarget(origin, [{ x: 100, y: 92 }], 'up'), null);
  const a = { id: 'a', x: 100, y: 150 };
  const b = { id: 'b', x: 100, y: 150 };
  assert.equal(pickSpatialTarget(origin, [a, b], 'down').id, 'a');
  assert.equal(pickSpatialTarget(origin, [a], 'sideways'), null);
});

test('TV mode triggers: the user agent, the stored flag, the parameter that stores it on or off', () => {
  const rows = [
    ['Mozilla NalvoTV/1', '', null, 'agent', null],
    ['Chrome', '', '1', 'stored', '1'],
    ['Chrome', '?tv=1', null, 'parameter', '1'],
    ['Chrome', '?tv=0', null, null, '0'],
    ['Chrome', '?tv=0', '1', null, '0'],
    ['Mozilla NalvoTV/1', '?tv=0', '1', 'agent', '1'],
    ['Chrome', '', 'yes', null, 'yes'],
  ];
  for (const [userAgent, search, stored, expected, after] of rows) {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem(TV_MODE_KEY, stored);
    assert.equal(detectTvMode({ userAgent, search, store: storeOf(storage) }), expected, `${userAgent} ${search}`);
    assert.equal(storage.getItem(TV_MODE_KEY), after);
  }
});
