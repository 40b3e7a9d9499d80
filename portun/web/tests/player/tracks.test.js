import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  languageMatch, normalizeLanguageTag, parseTrackPreference, pickTrack, preferenceToSubDub, subtitleFilesFrom,
  subtitleMenuLabels, trackLabel, trackLanguage, trackPreferenceKey, trackRole,
} from '../../src/player/tracks.js';

test('language tags are canonical, legacy codes mapped, non-languages empty', () => {
  const rows = [['en', 'en'], [' EN_us ', 'en-us'], ['eng', 'en'], ['fre', 'fr'], ['ger', 'de'], ['jpn', 'ja'],
    ['und', ''], ['mul', ''], ['sub', ''], ['dub', ''], ['english', ''], ['e', ''], ['', ''], [null, '']];
  for (const [code, expected] of rows) assert.equal(normalizeLanguageTag(code), expected, String(code));
});

test('a track language comes from the code, then the label, then language names', () => {
  const rows = [
    [['eng', 'English'], 'en'], [['', 'English'], 'en'], [['', 'en-US subtitles'], 'en-us'],
    [['', 'SDH English'], 'en'], [['', 'Chinese (Traditional)'], 'zh-hant'], [['', 'chinese simplified'], 'zh-hans'],
    [['', '日本語'], 'ja'], [['', 'Signs'], 'und'], [[undefined, undefined], 'und'],
  ];
  for (const [[language, label], expected] of rows) assert.equal(trackLanguage(language, label), expected, `${language}|${label}`);
  assert.equal(languageMatch('en', 'en'), 2);
  assert.equal(languageMatch('en-us', 'en'), 1);
  assert.equal(languageMatch('und', 'und'), 0);
  assert.equal(languageMatch('fr', 'en'), 0);
});

test('language names are built only when a track lacks a usable label', async () => {
  const Real = Intl.DisplayNames;
  let built = 0;
  Intl.DisplayNames = class extends Real {
    constructor(...args) {
      super(...args);
      built += 1;
    }
  };
  try {
    const fresh = await import('../../src/player/tracks.js?names-on-demand');
    assert.equal(built, 0, 'loading the module builds no names');
    assert.equal(fresh.trackLabel({ label: 'English', language: 'en' }, 0, 'audio'), 'English');
    assert.equal(built, 0, 'a labelled track needs no names');
    assert.equal(fresh.trackLabel({ label: 'Audio', language: 'ja' }, 0, 'audio'), 'japanese');
    assert.equal(fresh.trackLabel({ label: '', language: 'es-419' }, 1, 'audio'), 'latin american spanish');
    assert.equal(built, 1, 'built once, on first need');
  } finally {
    Intl.DisplayNames = Real;
  }
});

test('roles: signs and songs are forced unless full dialogue; commentary, description and sdh', () => {
  const rows = [
    [{ label: 'Signs & Songs' }, 'forced'], [{ label: 'Full Subtitles (Songs)' }, 'main'], [{ forced: true, label: 'x' }, 'forced'],
    [{ label: 'Director Commentary' }, 'commentary'], [{ label: 'Audio Description' }, 'description'],
    [{ label: 'x', characteristics: 'public.accessibility.describes-video' }, 'description'],
    [{ label: 'English SDH' }, 'sdh'], [{ label: 'English', kind: 'captions' }, 'sdh'], [{ label: 'English' }, 'main'],
  ];
  for (const [track, role] of rows) assert.equal(trackRole(track), role, JSON.stringify(track));
});

test('labels fall back to the language name, then the kind and position', () => {
  assert.equal(trackLabel({ label: 'Commentary', language: 'en' }, 0, 'audio'), 'Commentary');
  assert.equal(trackLabel({ label: 'en', language: 'en' }, 0, 'audio'), 'english');
  assert.equal(trackLabel({ label: 'Audio', language: 'ja' }, 0, 'audio'), 'japanese');
  assert.equal(trackLabel({ label: '', language: 'und' }, 1, 'audio'), 'audio 2');
});

test('preferences: JSON and the older language|label form; sub or dub from the language', () => {
  const key = trackPreferenceKey({ language: 'eng', label: ' English ' });
  assert.equal(key, JSON.stringify({ language: 'en', label: 'english', role: 'main' }));
  assert.deepEqual(parseTrackPreference(key), { language: 'en', label: 'english', role: 'main' });
  assert.deepEqual(parseTrackPreference('ja|Japanese'), { language: 'ja', label: 'japanese', role: 'main' });
  assert.equal(parseTrackPreference('off'), null);
  assert.equal(parseTrackPreference('garbage'), null);
  assert.equal(preferenceToSubDub(trackPreferenceKey({ language: 'ja', label: '' }), 'dub'), 'sub');
  assert.equal(preferenceToSubDub(trackPreferenceKey({ language: 'en', label: '' }), 'sub'), 'dub');
  assert.equal(preferenceToSubDub('', 'dub'), 'dub');
});

const sub = (id, language, label, extra = {}) => ({ id, language, label, ...extra });

test('pickTrack: explicit choice, then preference, then the version\'s language', () => {
  const english = sub('a', 'en', 'English');
  const forced = sub('b', 'en', 'Signs & Songs');
  const spanish = sub('c', 'es', 'Spanish');
  const list = [spanish, english, forced];
  assert.equal(pickTrack(list, 'off', 'subtitles', 'sub', 'a'), -1);
  assert.equal(pickTrack(list, '', 'subtitles', 'sub', 'c'), 0);
  assert.equal(pickTrack(list, trackPreferenceKey(english), 'subtitles', 'sub', null), 1);
  // Anime dub, automatic preference: the English forced track.
  assert.equal(pickTrack(list, '', 'subtitles', 'dub', null), 2);
  assert.equal(pickTrack(list, '', 'subtitles', 'sub', null), 1);
  // Only Spanish and an English preference: nothing fits.
  assert.equal(pickTrack([spanish], trackPreferenceKey(english), 'subtitles', 'sub', null), -1);
  // Audio for sub prefers Japanese, for dub English; commentary loses.
  const audio = [sub('e', 'en', 'English'), sub('j', 'ja', 'Japanese'), sub('k', 'ja', 'Commentary')];
  assert.equal(pickTrack(audio, '', 'audio', 'sub', null), 1);
  assert.equal(pickTrack(audio, '', 'audio', 'dub', null), 0);
});

test('subtitle files: subtitles and captions only, each address once; repeated labels name their origin', () => {
  const files = subtitleFilesFrom({ tracks: [
    { src: '/t/0', label: ' English ', language: 'en' },
    { src: '/t/0', label: 'again' },
    { src: '/t/1', label: 'Chapters', kind: 'chapters' },
    { src: '/t/2', label: 'English', kind: ' Captions ' },
    { src: '', label: 'empty' },
    { label: 'no src' },
  ] });
  assert.deepEqual(files.map((f) => [f.src, f.label, f.kind]), [['/t/0', 'English', 'subtitles'], ['/t/2', 'English', 'captions']]);
  const embedded = { id: 'hls:x', label: 'English', language: 'en', hlsIndex: 0 };
  assert.deepEqual(subtitleMenuLabels([embedded, files[0]]), ['English (embedded)', 'English (external)']);
  assert.deepEqual(subtitleMenuLabels([files[0], { ...files[0], id: 'z', src: 'z' }]), ['English (external 1)', 'English (external 2)']);
  assert.deepEqual(subtitleMenuLabels([sub('f', 'en', 'English', { forced: true })]), ['English (forced)']);
});
