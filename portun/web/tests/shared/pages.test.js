import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  cataloguePageUrl, pageUrl, playerPageUrl, storageKey, toAbsoluteUrl,
} from '../../src/shared/pages.js';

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
