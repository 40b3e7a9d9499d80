import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import {
  TITLE_AUDIO_KEY, animeAudioPreference, rememberTitleAudio, titleAudioPreference, versionAudioPreference,
} from '../../src/player/audioPreference.js';
import { MemoryStorage } from '../support/fakes.js';

const pref = (language, label = '') => JSON.stringify({ language, label, role: 'main' });

function useStorage(items = {}) {
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(items)) storage.setItem(key, value);
  globalThis.localStorage = storage;
  return storage;
}

afterEach(() => {
  delete globalThis.localStorage;
});

test('an anime audio choice holds for the version it was made in', () => {
  const rows = [
    // stored items, version asked for, preference
    [{}, 'sub', ''],
    [{ 'nalvo-anime-audio': pref('ja', 'japanese') }, 'sub', pref('ja', 'japanese')],
    // A dub address is not made Japanese by a Japanese choice: the dub's own choice, else English.
    [{ 'nalvo-anime-audio': pref('ja', 'japanese') }, 'dub', pref('en')],
    [{ 'nalvo-anime-audio': pref('ja', 'japanese'), 'nalvo-anime-audio-dub': pref('en', 'english (us)') }, 'dub',
      pref('en', 'english (us)')],
    [{ 'nalvo-anime-audio': pref('en', 'english') }, 'sub', pref('ja')],
    // A choice in neither language names no version and holds for both.
    [{ 'nalvo-anime-audio': pref('fr', 'french') }, 'dub', pref('fr', 'french')],
  ];
  for (const [items, version, expected] of rows) {
    useStorage(items);
    assert.equal(animeAudioPreference(version), expected, `${JSON.stringify(items)} ${version}`);
  }
  useStorage({});
  assert.equal(versionAudioPreference('dub'), pref('en'));
});

test("a title's audio choice is its own, and without one the title's language chooses", () => {
  const storage = useStorage({});
  assert.equal(titleAudioPreference('movie:603', 'en'), pref('en'));
  rememberTitleAudio('movie:603', pref('ja', 'japanese'));
  assert.equal(titleAudioPreference('movie:603', 'en'), pref('ja', 'japanese'));
  assert.equal(titleAudioPreference('movie:604', 'de'), pref('de'));
  assert.equal(titleAudioPreference('tv:603', ''), '');
  // Forgotten when the viewer switches the language.
  rememberTitleAudio('movie:603', '');
  assert.equal(titleAudioPreference('movie:603', 'en'), pref('en'));
  // Garbage stored under the key is no choice.
  storage.setItem(TITLE_AUDIO_KEY, '[1,2]');
  assert.equal(titleAudioPreference('movie:603', 'en'), pref('en'));
});

test('the oldest titles are forgotten first, past 200', () => {
  const storage = useStorage({});
  for (let id = 1; id <= 201; id += 1) rememberTitleAudio(`movie:${id}`, pref('ja'));
  // Chosen again, the first title is the newest.
  rememberTitleAudio('movie:2', pref('ja'));
  rememberTitleAudio('movie:202', pref('ja'));
  const kept = Object.keys(JSON.parse(storage.getItem(TITLE_AUDIO_KEY)));
  assert.equal(kept.length, 200);
  assert.ok(!kept.includes('movie:1') && !kept.includes('movie:3'), kept.slice(0, 3).join());
  assert.deepEqual(kept.slice(-2), ['movie:2', 'movie:202']);
});
