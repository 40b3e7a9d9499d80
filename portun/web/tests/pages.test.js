import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  cataloguePageUrl, pageUrl, playerPageUrl, storageKey, toAbsoluteUrl,
} from '../src/shared/pages.js';
import { applyTvHead, isTvMode, isTvUserAgent } from '../src/shared/tvMode.js';
import { MAX_EPISODE, parseInteger, readPlayerQuery } from '../src/player/query.js';

test('page addresses resolve beside the current page', () => {
  const rows = [
    [() => playerPageUrl('http://127.0.0.1:4455/'), 'http://127.0.0.1:4455/player.html'],
    [() => cataloguePageUrl('http://127.0.0.1:4455/player.html?episode=2'), 'http://127.0.0.1:4455/index.html'],
    [() => pageUrl('player', 'http://127.0.0.1:4455/preview/index.svg'), 'http://127.0.0.1:4455/preview/player.svg'],
    [() => pageUrl('index', 'http://localhost:4474/index.html#top'), 'http://localhost:4474/index.html'],
  ];
  for (const [make, expected] of rows) assert.equal(make(), expected);
});

test('absolute addresses use the page origin, or loopback when it has none', () => {
  const page = { origin: 'http://127.0.0.1:4474', href: 'http://127.0.0.1:4474/player.html' };
  const rows = [
    [toAbsoluteUrl('/api/watch/home?', page), 'http://127.0.0.1:4474/api/watch/home?'],
    [toAbsoluteUrl('/!!/abc/', page), 'http://127.0.0.1:4474/!!/abc/'],
    [toAbsoluteUrl('/stream/info', { origin: 'null' }), 'http://127.0.0.1/stream/info'],
    [toAbsoluteUrl('/stream/info', { origin: 'file://' }), 'http://127.0.0.1/stream/info'],
    [toAbsoluteUrl('/x', undefined), 'http://127.0.0.1/x'],
  ];
  for (const [actual, expected] of rows) assert.equal(actual, expected);
});

test('storage keys change with the port and the module address', () => {
  const module = 'http://127.0.0.1:4455/assets/tvNav-abcdefgh.js';
  const key = storageKey('nalvo', module, 'resume', { origin: 'http://127.0.0.1:4455' });
  assert.equal(key, `nalvo-http://127.0.0.1:4455-${module}-resume`);
  assert.notEqual(storageKey('nalvo', module, 'resume', { origin: 'http://127.0.0.1:4456' }), key);
  assert.notEqual(storageKey('nalvo', module.replace('abcdefgh', 'hgfedcba'), 'resume',
    { origin: 'http://127.0.0.1:4455' }), key);
});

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

test('parseInteger accepts only whole decimal numbers', () => {
  const rows = [['12', 12], [' 7 ', 7], ['+3', 3], ['-2', -2], ['0', 0], ['1.5', null], ['1e3', null],
    ['', null], [null, null], ['abc', null], ['99999999999999999999', null]];
  for (const [text, expected] of rows) assert.equal(parseInteger(text), expected, String(text));
});

test('the player query gives title, poster and a bounded episode', () => {
  const rows = [
    ['', { title: '', poster: '', episode: null }],
    ['?title=Frieren&poster=http%3A%2F%2Fx%2Fp.jpg&episode=3', { title: 'Frieren', poster: 'http://x/p.jpg', episode: 3 }],
    ['?episode=-4', { title: '', poster: '', episode: 0 }],
    ['?episode=123456789', { title: '', poster: '', episode: MAX_EPISODE }],
    ['?episode=two', { title: '', poster: '', episode: null }],
  ];
  for (const [search, expected] of rows) assert.deepEqual(readPlayerQuery(search), expected, search);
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
