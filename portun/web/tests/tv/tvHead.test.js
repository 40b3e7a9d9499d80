import assert from 'node:assert/strict';
import { test } from 'node:test';
import { applyTvHead, isTvMode, isTvUserAgent } from '../../src/tv/tvHead.js';

test('TV user agents are recognised without regard to case', () => {
  const rows = [
    ['Mozilla/5.0 (Linux) NalvoTV/1.0', true],
    ['mozilla nalvotv', true],
    ['Mozilla/5.0 (X11; Linux x86_64) Chrome/120', false],
    ['Nalvo TV', false],
    ['', false],
    [undefined, false],
  ];
  for (const [agent, expected] of rows) assert.equal(isTvUserAgent(agent), expected, String(agent));
});

test('TV mode also follows the root element class', () => {
  const doc = (classes) => ({ documentElement: { classList: { contains: (c) => classes.includes(c) } } });
  assert.equal(isTvMode(doc(['tv-mode']), { userAgent: 'Chrome' }), true);
  assert.equal(isTvMode(doc([]), { userAgent: 'NalvoTV' }), true);
  assert.equal(isTvMode(doc([]), { userAgent: 'Chrome' }), false);
  assert.equal(isTvMode(undefined, undefined), false);
});

function fakeHead({ viewport = true, classListThrows = false } = {}) {
  const meta = { content: 'width=device-width, initial-scale=1', setAttribute(name, value) { this[name] = value; } };
  const classes = new Set();
  const attributes = {};
  return {
    meta,
    classes,
    attributes,
    doc: {
      querySelector: (selector) => (viewport && selector === 'meta[name="viewport"]' ? meta : null),
      documentElement: {
        classList: {
          add: (c) => {
            if (classListThrows) throw new Error('read-only');
            classes.add(c);
          },
        },
        setAttribute: (name, value) => { attributes[name] = value; },
      },
    },
  };
}

test('the TV head script switches a TV to the fixed viewport, tv-mode and reduced motion', () => {
  const tv = fakeHead();
  assert.equal(applyTvHead(tv.doc, 'Mozilla/5.0 NalvoTV/2'), true);
  assert.equal(tv.meta.content, 'width=1280, user-scalable=no');
  assert.deepEqual([...tv.classes], ['tv-mode']);
  assert.deepEqual(tv.attributes, { 'data-motion': 'reduced' });

  const desktop = fakeHead();
  assert.equal(applyTvHead(desktop.doc, 'Mozilla/5.0 Chrome/120'), false);
  assert.equal(desktop.meta.content, 'width=device-width, initial-scale=1');
  assert.equal(desktop.classes.size, 0);

  const noViewport = fakeHead({ viewport: false });
  assert.equal(applyTvHead(noViewport.doc, 'nalvotv'), true);
  assert.deepEqual([...noViewport.classes], ['tv-mode']);

  assert.equal(applyTvHead(fakeHead({ classListThrows: true }).doc, 'NalvoTV'), false);
  assert.equal(applyTvHead(undefined, 'NalvoTV'), false);
});

test('the TV head script runs on its own, as the pages inline it', () => {
  const tv = fakeHead();
  const inline = new Function('document', 'navigator', `(${applyTvHead})(document, navigator.userAgent);`);
  inline(tv.doc, { userAgent: 'NalvoTV' });
  assert.deepEqual([...tv.classes], ['tv-mode']);
});
