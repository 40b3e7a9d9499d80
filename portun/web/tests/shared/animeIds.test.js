import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ANIME_ID_KEYS, hasAnimeIds, hasPlayableAnimeIds, mergeAnimeIds, normalizeAnilistId,
  normalizeAnimeIds, normalizePositiveId, setAnimeIdParams,
} from '../../src/shared/animeIds.js';

test('there are seventeen identifier sources in a fixed order', () => {
  assert.equal(ANIME_ID_KEYS.length, 17);
  assert.deepEqual(ANIME_ID_KEYS.slice(0, 3), ['anilist', 'mal', 'anidb']);
  assert.deepEqual(ANIME_ID_KEYS.slice(-2), ['anikoto', 'anikotoEpisode']);
});

test('normalizePositiveId', () => {
  const rows = [
    [12, '12'], [0, undefined], [-3, undefined], [1.5, undefined], [Number.MAX_SAFE_INTEGER + 2, undefined],
    [NaN, undefined], [' 12 ', '12'], ['-3', undefined], ['0', undefined], ['000', undefined],
    ['', undefined], ['   ', undefined], ['tt0111161', 'tt0111161'], ['007', '007'], ['0.5', '0.5'],
    [null, undefined], [undefined, undefined], [true, undefined], [{}, undefined], [12n, undefined],
  ];
  for (const [value, expected] of rows) assert.equal(normalizePositiveId(value), expected, String(value));
});

test('normalizeAnilistId', () => {
  const rows = [
    [21, '21'], [0, undefined], [-5, undefined], [1.5, undefined], [2 ** 53, undefined],
    ['+007', '7'], [' 21 ', '21'], ['0', undefined], ['000', undefined], ['+', undefined], ['', undefined],
    ['-21', undefined], ['21a', undefined], ['2 1', undefined], ['1e3', undefined],
    ['9007199254740991', '9007199254740991'], ['9007199254740992', undefined], [null, undefined],
  ];
  for (const [value, expected] of rows) assert.equal(normalizeAnilistId(value), expected, String(value));
});

test('normalizeAnimeIds keeps only usable values, in key order', () => {
  assert.deepEqual(
    normalizeAnimeIds({ kitsu: -3, anikoto: ' 12 ', mal: '0', anilist: '+007', unknown: '5' }),
    { anilist: '7', anikoto: '12' },
  );
  assert.deepEqual(Object.keys(normalizeAnimeIds({ anikotoEpisode: 'e1', tvdb: 3, malId: 9, anilistId: 21 })),
    ['anilist', 'mal', 'tvdb', 'anikotoEpisode']);
});

test('catalogue entry fields fill anilist and mal only when absent', () => {
  assert.deepEqual(normalizeAnimeIds({ anilistId: 21 }), { anilist: '21' });
  assert.deepEqual(normalizeAnimeIds({ anilist: 5, anilistId: 21, malId: '8' }), { anilist: '5', mal: '8' });
  assert.deepEqual(normalizeAnimeIds({ anilist: 'bad', anilistId: '21' }), { anilist: '21' });
  assert.deepEqual(normalizeAnimeIds({ malId: '0' }), {});
});

test('missing or odd input gives an empty map', () => {
  for (const input of [undefined, null, 'anilist', 42, []]) assert.deepEqual(normalizeAnimeIds(input), {});
});

test('mergeAnimeIds lets later values win and drops invalid ones', () => {
  assert.deepEqual(
    mergeAnimeIds({ anilist: 1, mal: 2 }, { mal: '3', kitsu: 'x' }, { anilist: 'bad' }, undefined, { anilistId: 9 }),
    { anilist: '9', mal: '3', kitsu: 'x' },
  );
  assert.deepEqual(mergeAnimeIds(), {});
});

test('hasAnimeIds and hasPlayableAnimeIds', () => {
  const rows = [
    [{}, false, false],
    [{ kitsu: '4' }, true, false],
    [{ mal: 0 }, false, false],
    [{ malId: 5 }, true, true],
    [{ anikotoEpisode: 'ep-1' }, true, true],
    [{ anilist: '+0' }, false, false],
  ];
  for (const [ids, any, playable] of rows) {
    assert.equal(hasAnimeIds(ids), any, JSON.stringify(ids));
    assert.equal(hasPlayableAnimeIds(ids), playable, JSON.stringify(ids));
  }
});

test('setAnimeIdParams writes the three stream query parameters that are present', () => {
  const params = new URLSearchParams('episode=2&mal_id=old');
  assert.equal(setAnimeIdParams(params, { anilist: '+021', mal: 7, kitsu: 3, anikotoEpisode: 'a b' }), params);
  assert.equal(params.toString(), 'episode=2&mal_id=7&anilist_id=21&anikoto_episode_id=a+b');
  assert.equal(setAnimeIdParams(new URLSearchParams(), { kitsu: 3 }).toString(), '');
});
