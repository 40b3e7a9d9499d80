import assert from 'node:assert/strict';
import { test } from 'node:test';
import { jsonInSteps } from '../../src/shared/jsonInSteps.js';

function written(value) {
  const out = [];
  let steps = 0;
  for (const _ of jsonInSteps(value, out)) steps += 1;
  return { text: out.join(''), steps };
}

test('the text written in steps is JSON.stringify\'s own', () => {
  const bare = Object.create(null);
  bare.b = 2;
  const cases = [
    { id: '1', skipped: undefined, fn: () => 1, sym: Symbol('s'), list: [1, undefined, () => 2, Symbol('t'), null] },
    { results: [{ a: 'ü "quoted" \n', n: NaN, inf: -Infinity, when: new Date(0) }], page: 1, nested: { deeper: { x: [] } } },
    [],
    {},
    [[1, [2]], { k: { toJSON: () => 'custom' } }],
    { toJSON: () => ({ replaced: true }) },
    bare,
    'text',
    42,
    null,
  ];
  for (const value of cases) assert.equal(written(value).text, JSON.stringify(value));
});

test('a long list is written a few items a step', () => {
  const list = Array.from({ length: 90 }, (_, i) => ({ id: String(i) }));
  const { text, steps } = written({ titles: { movie: list, tv: list.slice(0, 10) } });
  assert.equal(text, JSON.stringify({ titles: { movie: list, tv: list.slice(0, 10) } }));
  assert.ok(steps >= 5, `${steps} steps`);
});
