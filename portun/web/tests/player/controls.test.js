import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { MemoryStorage } from '../support/fakes.js';
import { CAPTION_STYLE_DEFAULTS, captionStyleProperties, loadCaptionStyle, saveCaptionStyle } from '../../src/player/captionStyle.js';
import { cueLayout } from '../../src/player/cueLayout.js';
import { loadStart, resumePosition, skipMarker, storedPosition } from '../../src/player/episodeRules.js';
import { keyAction } from '../../src/player/keys.js';
import { formatTime } from '../../src/player/time.js';
import { levelToSlider, sliderToLevel, storedVolume, volumeIcon } from '../../src/player/volume.js';
import { guardedStore } from '../../src/shared/storage.js';

afterEach(() => {
  delete globalThis.localStorage;
});

test('formatTime', () => {
  const rows = [[-1, '0:00'], [NaN, '0:00'], [0, '0:00'], [245.9, '4:05'], [3723, '1:02:03'], [Infinity, '0:00']];
  for (const [seconds, text] of rows) assert.equal(formatTime(seconds), text);
});

test('keys map to actions; anything else is left alone', () => {
  assert.deepEqual(keyAction('5'), { type: 'digit', digit: 5 });
  assert.deepEqual(keyAction(' '), { type: 'play', prevent: true });
  assert.deepEqual(keyAction('K'), { type: 'play' });
  assert.deepEqual(keyAction('j'), { type: 'seek', by: -10 });
  assert.deepEqual(keyAction('ArrowRight'), { type: 'seek', by: 5 });
  assert.deepEqual(keyAction('>'), { type: 'speed', by: 0.25 });
  assert.equal(keyAction('q'), null);
});

test('resume: the address below the duration, a stored position below 90 %', () => {
  assert.equal(resumePosition({ given: 95, stored: NaN, limit: 100 }), 95);
  assert.equal(resumePosition({ given: NaN, stored: 95, limit: 100 }), 0);
  assert.equal(resumePosition({ given: NaN, stored: 80, limit: 100 }), 80);
  assert.equal(resumePosition({ given: 120, stored: NaN, limit: 100 }), 0);
  assert.equal(resumePosition({ given: NaN, stored: 5000, limit: 0 }), 5000);
  assert.equal(resumePosition({ given: -3, stored: -1, limit: 100 }), 0);
});

test('loading starts where the rule resumes once the duration is known, from 0:00 otherwise', () => {
  const rows = [
    // given, stored, duration -> where loading starts
    [1, NaN, 180, 1],
    [90, NaN, 180, 90],
    [180, NaN, 180, 0],
    [179.9, NaN, 180, 179.9],
    [1e9, NaN, 180, 0],
    [Infinity, NaN, 180, 0],
    [-5, NaN, 180, 0],
    [NaN, 1, 180, 1],
    [NaN, 161, 180, 161],
    [NaN, 162, 180, 0],
    [NaN, 180, 180, 0],
    [NaN, 5000, 180, 0],
    [NaN, -1, 180, 0],
    [180, 40, 180, 40],
    [4, NaN, 6, 4],
    [NaN, 5.5, 6, 0],
    // The duration not known: nothing vouches for the position.
    [90, NaN, 0, 0],
    [NaN, 90, NaN, 0],
    [90, 90, Infinity, 0],
    [90, NaN, -1, 0],
  ];
  for (const [given, stored, duration, start] of rows) {
    assert.equal(loadStart({ given, stored, duration }), start, JSON.stringify({ given, stored, duration }));
  }
});

test('a stored resume position is a number or nothing', () => {
  const rows = [
    ['{"currentTime":42.5,"timestamp":1}', 42.5],
    ['{"currentTime":-3}', -3],
    ['{"currentTime":"42"}', NaN],
    ['{"currentTime":true}', NaN],
    ['{"currentTime":null}', NaN],
    ['{"currentTime":[5]}', NaN],
    ['{"timestamp":1}', NaN],
    ['42', NaN],
    ['null', NaN],
    ['{"currentTime":', NaN],
    [null, NaN],
    [undefined, NaN],
  ];
  for (const [text, position] of rows) assert.equal(storedPosition(text), position, String(text));
  // Whatever was stored, the rule gives a start within the episode or 0:00.
  for (const [text] of rows) {
    const start = loadStart({ given: NaN, stored: storedPosition(text), duration: 100 });
    assert.ok(start === 0 || (start > 0 && start < 90), `${text} -> ${start}`);
  }
});

test('skip markers cover [start, end)', () => {
  const intro = { start: 10, end: 90 };
  const outro = { start: 1300, end: 1390 };
  assert.deepEqual(skipMarker(10, intro, outro), { label: 'skip intro', end: 90 });
  assert.equal(skipMarker(90, intro, outro), null);
  assert.deepEqual(skipMarker(1300, intro, outro), { label: 'skip outro', end: 1390 });
  assert.equal(skipMarker(5, null, null), null);
});

test('the volume slider gives boost half its track; the stored level is clamped', () => {
  assert.equal(levelToSlider(300, true), 200);
  assert.equal(sliderToLevel(200, true), 300);
  assert.equal(sliderToLevel(150, true), 200);
  assert.equal(levelToSlider(80, true), 80);
  assert.equal(sliderToLevel(100, false), 100);
  const store = guardedStore(() => globalThis.localStorage);
  globalThis.localStorage = new MemoryStorage();
  assert.equal(storedVolume(true, store), 100);
  for (const [text, boost, level] of [['300', true, 300], ['300', false, 100], ['-5', true, 0], ['loud', true, 100]]) {
    localStorage.setItem('nalvo-anime-volume', text);
    assert.equal(storedVolume(boost, store), level, text);
  }
  assert.deepEqual([volumeIcon(0, false), volumeIcon(20, false), volumeIcon(50, false), volumeIcon(250, false), volumeIcon(80, true)],
    ['off', 'low', 'half', 'full', 'off']);
});

test('a stored caption style keeps its allowed values only', () => {
  const store = guardedStore(() => globalThis.localStorage);
  globalThis.localStorage = new MemoryStorage();
  assert.deepEqual(loadCaptionStyle(store), CAPTION_STYLE_DEFAULTS);
  localStorage.setItem('nalvo-caption-style', JSON.stringify({ size: 'enormous', color: 'yellow' }));
  assert.deepEqual(loadCaptionStyle(store), { size: 'medium', color: 'yellow', background: 'dark', edge: 'shadow' });
  localStorage.setItem('nalvo-caption-style', '{oops');
  assert.deepEqual(loadCaptionStyle(store), CAPTION_STYLE_DEFAULTS);
  saveCaptionStyle({ size: 'huge', edge: 'outline' }, store);
  assert.equal(JSON.parse(localStorage.getItem('nalvo-caption-style')).size, 'huge');
  assert.equal(captionStyleProperties(loadCaptionStyle(store))['--caption-scale'], '1.7');
});

test('cue placement follows the WebVTT settings and the top override tag', () => {
  assert.deepEqual(cueLayout({ line: 0, text: 'a' }).placement, { edge: 'top', value: '0em', shift: 0 });
  assert.deepEqual(cueLayout({ line: -1, text: 'a' }).placement, { edge: 'bottom', value: '0em', shift: 0 });
  assert.deepEqual(cueLayout({ line: 40, snapToLines: false, lineAlign: 'center', text: 'a' }).placement, { edge: 'top', value: '40%', shift: -50 });
  assert.deepEqual(cueLayout({ line: 'auto', text: '{\\an8}sign' }).placement, { edge: 'top', value: '0', shift: 0 });
  assert.equal(cueLayout({ line: 'auto', text: 'plain' }).placement, null);
  const start = cueLayout({ align: 'start', size: 40, position: 80, text: 'x' });
  assert.deepEqual([start.left, start.width, start.textAlign], [60, 40, 'start']);
  const centred = cueLayout({ align: 'center', size: 50, text: 'x' });
  assert.equal(centred.left, 25);
});
