import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  hasOwn, installModulePreloadFallback, installPolyfills, replaceAll, roundRect,
} from '../../src/shared/polyfills.js';

test('replaceAll replaces every occurrence of a text or a global pattern', () => {
  const rows = [
    ['a-b-c', '-', '+', 'a+b+c'],
    ['aaa', 'a', 'b', 'bbb'],
    ['x.y.z', '.', '', 'xyz'],
    ['no match', 'q', 'r', 'no match'],
    ['$1 stays', '1', '$&', '$$& stays'],
    ['a1b22', /\d/g, '#', 'a#b##'],
  ];
  for (const [text, pattern, replacement, expected] of rows) {
    assert.equal(replaceAll.call(text, pattern, replacement), expected, `${text} ${pattern}`);
  }
});

test('replaceAll refuses a non-global pattern', () => {
  assert.throws(() => replaceAll.call('aa', /a/, 'b'), {
    name: 'TypeError',
    message: 'replaceAll must be called with a global RegExp',
  });
});

test('hasOwn sees own properties only', () => {
  assert.equal(hasOwn({ a: 1 }, 'a'), true);
  assert.equal(hasOwn({ a: 1 }, 'toString'), false);
  assert.equal(hasOwn(Object.create(null), 'x'), false);
});

function recordingContext() {
  const calls = [];
  const ctx = {};
  for (const name of ['moveTo', 'arcTo', 'closePath']) ctx[name] = (...args) => calls.push([name, ...args]);
  return { ctx, calls };
}

test('roundRect draws four arcs from the top edge and closes the path', () => {
  const { ctx, calls } = recordingContext();
  assert.equal(roundRect.call(ctx, 10, 20, 100, 50, 8), ctx);
  assert.deepEqual(calls, [
    ['moveTo', 18, 20],
    ['arcTo', 110, 20, 110, 70, 8],
    ['arcTo', 110, 70, 10, 70, 8],
    ['arcTo', 10, 70, 10, 20, 8],
    ['arcTo', 10, 20, 110, 20, 8],
    ['closePath'],
  ]);
});

test('roundRect radius: number, first array element, else 0; clamped to half the size', () => {
  const rows = [
    [8, 8], [[6, 2], 6], [['6'], 0], [undefined, 0], [NaN, 0], [-4, 0], [1000, 10], [[1000], 10],
  ];
  for (const [radius, used] of rows) {
    const { ctx, calls } = recordingContext();
    roundRect.call(ctx, 0, 0, -40, 20, radius);
    assert.equal(calls[1][5], used, JSON.stringify(radius));
  }
});

function fakeDocument({ supports, links }) {
  return {
    createElement: () => ({ relList: { supports: (kind) => supports && kind === 'modulepreload' } }),
    querySelectorAll: () => links,
  };
}

const link = (href, extra = {}) => ({
  tagName: 'LINK', rel: 'modulepreload', href, integrity: '', referrerPolicy: '', crossOrigin: null, ...extra,
});

test('module preloads are fetched once each when the browser cannot preload modules', async () => {
  const first = link('http://127.0.0.1:4455/assets/preact-aaaaaaaa.js', { crossOrigin: 'anonymous' });
  const second = link('http://127.0.0.1:4455/assets/tvNav-bbbbbbbb.js', {
    integrity: 'sha384-x', referrerPolicy: 'no-referrer', crossOrigin: 'use-credentials',
  });
  const fetched = [];
  const fetchFn = async (href, init) => { fetched.push([href, init]); };
  let observe;
  class Observer {
    constructor(callback) { observe = callback; }
    observe() {}
  }
  const installed = installModulePreloadFallback(fakeDocument({ supports: false, links: [first] }), fetchFn, Observer);
  assert.equal(installed, true);
  observe([{ addedNodes: [second, { tagName: 'SCRIPT' }, first] }]);
  observe([{ addedNodes: [second] }]);
  assert.deepEqual(fetched, [
    [first.href, { integrity: '', referrerPolicy: '', credentials: 'same-origin' }],
    [second.href, { integrity: 'sha384-x', referrerPolicy: 'no-referrer', credentials: 'include' }],
  ]);
});

test('nothing is fetched when the browser preloads modules itself', () => {
  let calls = 0;
  const doc = fakeDocument({ supports: true, links: [link('x')] });
  assert.equal(installModulePreloadFallback(doc, async () => { calls++; }, undefined), false);
  assert.equal(calls, 0);
});

test('a failed preload fetch is ignored', async () => {
  const doc = fakeDocument({ supports: false, links: [link('x')] });
  installModulePreloadFallback(doc, () => Promise.reject(new Error('offline')), undefined);
  await new Promise((resolve) => setImmediate(resolve));
});

test('installPolyfills fills only what is missing', () => {
  const nativeReplaceAll = String.prototype.replaceAll;
  class Canvas {}
  const scope = { Object: {}, String: { prototype: { replaceAll: nativeReplaceAll } }, CanvasRenderingContext2D: Canvas };
  installPolyfills(scope);
  assert.equal(scope.Object.hasOwn, hasOwn);
  assert.equal(scope.String.prototype.replaceAll, nativeReplaceAll);
  assert.equal(Canvas.prototype.roundRect, roundRect);
  installPolyfills({}); // a scope without any of them must not throw
});
