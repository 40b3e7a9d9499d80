import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import {
  SUBTITLE_PREFERENCE_TRACKS, contentMode, getAnimeLanguage, getBooleanSetting,
  getQualityPreference, getSubtitlePreference, getWatchLanguage, isAdultContentEnabled,
  isLanguageCode, languageName, setWatchLanguage,
} from '../../src/shared/settings.js';
import { readLocal, readSession, writeLocal, writeSession } from '../../src/shared/storage.js';

class MemoryStorage {
  #items = new Map();
  getItem(key) { return this.#items.has(key) ? this.#items.get(key) : null; }
  setItem(key, value) { this.#items.set(key, String(value)); }
  removeItem(key) { this.#items.delete(key); }
}

class BrokenStorage {
  getItem() { throw new Error('SecurityError'); }
  setItem() { throw new Error('QuotaExceededError'); }
  removeItem() { throw new Error('SecurityError'); }
}

function useStorage(local, session = local) {
  globalThis.localStorage = local;
  globalThis.sessionStorage = session;
}

afterEach(() => {
  delete globalThis.localStorage;
  delete globalThis.sessionStorage;
});

const defaults = () => ({
  adult: isAdultContentEnabled(),
  mode: contentMode(),
  autoPlay: getBooleanSetting('autoPlayNextEpisode'),
  autoSkip: getBooleanSetting('autoSkipIntroOutro'),
  language: getAnimeLanguage(),
  subtitles: getSubtitlePreference(),
  quality: getQualityPreference(),
  watchLanguage: getWatchLanguage(),
});

const DEFAULTS = {
  adult: false, mode: 'safe', autoPlay: true, autoSkip: false,
  language: 'sub', subtitles: 'auto', quality: 'auto', watchLanguage: 'en',
};

test('settings fall back to their defaults without storage, with broken storage and when absent', () => {
  for (const storage of [undefined, new BrokenStorage(), new MemoryStorage()]) {
    useStorage(storage);
    assert.deepEqual(defaults(), DEFAULTS);
    setWatchLanguage('fr'); // must not throw
  }
});

test('stored settings are read', async (t) => {
  const rows = [
    ['adult on', 'animeAdultContent', 'true', { adult: true, mode: 'adult' }],
    ['adult other text', 'animeAdultContent', 'TRUE', {}],
    ['autoplay off', 'animeAutoPlayNextEpisode', 'false', { autoPlay: false }],
    ['autoplay odd text', 'animeAutoPlayNextEpisode', 'yes', { autoPlay: false }],
    ['autoskip on', 'animeAutoSkipIntroOutro', 'true', { autoSkip: true }],
    ['dub', 'animePreferredLanguage', 'dub', { language: 'dub' }],
    ['anything else is sub', 'animePreferredLanguage', 'raw', {}],
    ['forced subtitles', 'animePreferredSubtitles', 'english (forced)', { subtitles: 'english (forced)' }],
    ['unknown subtitles', 'animePreferredSubtitles', 'klingon', {}],
    ['4k', 'animePreferredQuality', '2160p', { quality: '2160p' }],
    ['unknown quality', 'animePreferredQuality', '480p', {}],
    ['watch language', 'nalvo-watch-language', 'ja', { watchLanguage: 'ja' }],
    ['bad watch language', 'nalvo-watch-language', 'EN', {}],
  ];
  for (const [name, key, value, changed] of rows) {
    await t.test(name, () => {
      const storage = new MemoryStorage();
      storage.setItem(key, value);
      useStorage(storage);
      assert.deepEqual(defaults(), { ...DEFAULTS, ...changed });
    });
  }
});

test('an unknown boolean setting is false', () => {
  useStorage(new MemoryStorage());
  assert.equal(getBooleanSetting('noSuchSetting'), false);
});

test('setWatchLanguage stores only valid codes', () => {
  const storage = new MemoryStorage();
  useStorage(storage);
  for (const bad of ['', 'e', 'engl', 'EN', 'e1', null, 42]) setWatchLanguage(bad);
  assert.equal(storage.getItem('nalvo-watch-language'), null);
  setWatchLanguage('pt');
  assert.equal(getWatchLanguage(), 'pt');
});

test('isLanguageCode accepts two or three lower-case letters', () => {
  const rows = [['en', true], ['und', true], ['e', false], ['engl', false], ['En', false],
    ['é', false], ['e n', false], [undefined, false], [12, false]];
  for (const [value, expected] of rows) assert.equal(isLanguageCode(value), expected, String(value));
});

test('languageName uses the table, the code itself, or "original"', () => {
  const rows = [['ja', 'japanese'], ['und', 'original'], ['', 'original'], [undefined, 'original'],
    ['xx', 'xx'], ['constructor', 'constructor']];
  for (const [code, expected] of rows) assert.equal(languageName(code), expected, String(code));
});

test('subtitle preferences map to track selectors', () => {
  assert.deepEqual(SUBTITLE_PREFERENCE_TRACKS, {
    auto: '',
    off: 'off',
    english: '{"language":"en","label":"","role":"main"}',
    'english (forced)': '{"language":"en","label":"","role":"forced"}',
  });
});

test('storage helpers swallow failures', () => {
  useStorage(new BrokenStorage());
  writeLocal('k', 'v');
  writeSession('k', 'v');
  assert.equal(readLocal('k'), null);
  assert.equal(readSession('k'), null);

  const local = new MemoryStorage();
  const session = new MemoryStorage();
  useStorage(local, session);
  writeLocal('k', 'local');
  writeSession('k', 'session');
  assert.equal(readLocal('k'), 'local');
  assert.equal(readSession('k'), 'session');
});

test('a storage property that throws on access counts as unavailable', () => {
  Object.defineProperty(globalThis, 'localStorage', {
    configurable: true,
    get() { throw new Error('SecurityError'); },
  });
  try {
    assert.equal(readLocal('animeAdultContent'), null);
    assert.equal(isAdultContentEnabled(), false);
  } finally {
    delete globalThis.localStorage;
  }
});
