import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  anikotoEpisodes, anilistMediaList, kitsuEntries, kitsuEpisodeCount, mapAnilistMedia, prepareStoredEntry,
} from '../../src/clients/animeEntries.js';
import { describeUrl } from '../support/fakes.js';

const media = (over = {}) => ({
  id: 154587,
  idMal: 52991,
  title: { english: 'Frieren: Beyond Journey’s End', romaji: 'Sousou no Frieren', native: '葬送のフリーレン' },
  coverImage: { large: 'https://img.anili.st/l/154587.jpg', medium: 'https://img.anili.st/m/154587.jpg' },
  averageScore: 91,
  seasonYear: 2023,
  startDate: { year: 2023 },
  isAdult: false,
  format: 'TV',
  status: 'FINISHED',
  episodes: 28,
  nextAiringEpisode: null,
  ...over,
});

test('an AniList record becomes an entry with cover-route posters and its counted episodes', () => {
  const entry = mapAnilistMedia(media());
  assert.equal(entry.title, 'Frieren: Beyond Journey’s End');
  assert.equal(entry.year, 2023);
  assert.equal(entry.rating, 9.1);
  assert.equal(entry.category, 'main-season');
  assert.deepEqual(entry.ids, { anilist: '154587', mal: '52991' });
  assert.equal(entry.anilistId, 154587);
  assert.equal(entry.malId, 52991);
  assert.equal(entry.episodeCount, 28);
  assert.equal(entry._episodeCountSource, 'anilist');
  assert.equal(entry._searchText, 'frieren beyond journey s end sousou no frieren 葬送のフリーレン');
  assert.equal(describeUrl(entry.posterUrl), 'cover https://img.anili.st/l/154587.jpg');
  assert.equal(describeUrl(entry.posterSmallUrl), 'cover https://img.anili.st/m/154587.jpg');
});

test('AniList records: titles, counts, years and what drops a record', () => {
  const rows = [
    ['romaji when no english', { title: { romaji: 'Sousou no Frieren' } }, (e) => e.title === 'Sousou no Frieren'],
    ['unknown without titles', { title: 'not an object' }, (e) => e.title === 'unknown'],
    ['airing estimate', { episodes: null, nextAiringEpisode: { episode: 13 } },
      (e) => e.episodeCount === 12 && e._episodeCountSource === 'anilistAiring'],
    ['first episode airing: no count', { episodes: null, nextAiringEpisode: { episode: 1 } },
      (e) => e.episodeCount === undefined && e._episodeCountSource === undefined],
    ['season year fallback', { startDate: {}, seasonYear: 2019 }, (e) => e.year === 2019],
    ['text count ignored', { episodes: '12' }, (e) => e.episodeCount === undefined],
    ['medium cover only', { coverImage: { medium: 'https://img.anili.st/m/1.jpg' } },
      (e) => describeUrl(e.posterUrl) === 'cover https://img.anili.st/m/1.jpg'],
    ['no cover at all', { coverImage: {} }, (e) => e === null],
    ['cover that is no web address', { coverImage: { large: 'javascript:alert(1)' } }, (e) => e === null],
    ['no id', { id: 'abc' }, (e) => e === null],
    ['adult hidden', { isAdult: true }, (e) => e === null],
  ];
  for (const [name, over, check] of rows) assert.ok(check(mapAnilistMedia(media(over))), name);
  assert.equal(mapAnilistMedia(media({ isAdult: true }), { adultAllowed: true }).adult, true);
  assert.equal(mapAnilistMedia(null), null);
});

test('an AniList reply of the wrong shape lists nothing', () => {
  for (const reply of [null, [], 'text', { data: null }, { data: { Page: { media: 'x' } } }, { errors: [{}] }]) {
    assert.deepEqual(anilistMediaList(reply), []);
  }
  assert.equal(anilistMediaList({ data: { Page: { media: [media(), 7, null, media({ id: 2 })] } } }).length, 2);
});

const kitsuDocument = {
  data: [
    {
      id: '46474',
      type: 'anime',
      attributes: {
        titles: { en: 'Frieren: Beyond Journey’s End', en_jp: 'Sousou no Frieren', ja_jp: '葬送のフリーレン' },
        canonicalTitle: 'Sousou no Frieren',
        startDate: '2023-09-29',
        averageRating: '84.56',
        subtype: 'TV',
        episodeCount: 28,
        posterImage: { large: 'https://media.kitsu.app/p/large.jpg', medium: 'https://media.kitsu.app/p/medium.jpg' },
      },
      relationships: { mappings: { data: [{ type: 'mappings', id: '9' }, { type: 'mappings', id: '10' }, { type: 'mappings', id: '11' }] } },
    },
    { id: '7', type: 'anime', attributes: { titles: {}, posterImage: null } },
    { id: '8', type: 'anime', attributes: { titles: { ja_jp: 'ぼっち' }, subtype: 'movie', posterImage: { medium: 'https://media.kitsu.app/8.jpg' } } },
  ],
  included: [
    { id: '9', type: 'mappings', attributes: { externalSite: 'MyAnimeList/Anime', externalId: '52991' } },
    { id: '10', type: 'mappings', attributes: { externalSite: 'anilist/anime', externalId: '154587' } },
    { id: '11', type: 'mappings', attributes: { externalSite: 'myanimelist/anime', externalId: '1' } },
  ],
};

test('Kitsu records take their ids from the included mappings, the first per site', () => {
  const [frieren, film] = kitsuEntries(kitsuDocument);
  assert.deepEqual(frieren.ids, { anilist: '154587', mal: '52991', kitsu: '46474' });
  assert.equal(frieren.year, 2023);
  assert.equal(frieren.rating, 8.5);
  assert.equal(frieren.format, 'TV');
  assert.equal(frieren.episodeCount, 28);
  assert.equal(frieren._episodeCountSource, 'kitsu');
  assert.equal(frieren._metadataSource, 'kitsu');
  assert.equal(frieren.adult, undefined);
  assert.equal(film.title, 'ぼっち');
  assert.equal(film.category, 'movie');
  assert.equal(kitsuEntries(kitsuDocument).length, 2, 'the record without a poster is dropped');
});

test('Kitsu documents of the wrong shape give no entries and no count', () => {
  for (const doc of [null, 'x', { data: 'x' }, { data: [null, 1] }, { data: [{ id: '-1', attributes: {} }] }]) {
    assert.deepEqual(kitsuEntries(doc), []);
  }
  assert.equal(kitsuEpisodeCount({ data: { attributes: { episodeCount: 24 } } }), 24);
  for (const doc of [{}, { data: { attributes: { episodeCount: '24' } } }, { data: { attributes: { episodeCount: 0 } } }]) {
    assert.equal(kitsuEpisodeCount(doc), 0);
  }
});

test('anikoto episodes: numbers from the record or its title, sorted, with their languages', () => {
  const reply = {
    data: {
      episodes: [
        { number: 3, embed_url: { sub: 'x', dub: 'y', raw: 'z' }, episode_embed_id: 903 },
        { title: 'Episode 002 - The Journey', embed_url: { sub: 'x' } },
        { number: 'one', title: 'EP. 1' },
        { title: 'Special', number: -1 },
        { number: 1.5 },
        { number: 0, title: 'Prologue', episode_embed_id: 0 },
        { number: 1e12 },
        'garbage',
      ],
    },
  };
  assert.deepEqual(anikotoEpisodes(reply), [
    { number: 0, languages: [], title: 'Prologue' },
    { number: 1, languages: [], title: 'EP. 1' },
    { number: 2, languages: ['sub'], title: 'Episode 002 - The Journey' },
    { number: 3, languages: ['sub', 'dub'], anikotoEpisodeId: '903' },
  ]);
  for (const bad of [null, {}, { data: { episodes: {} } }]) assert.deepEqual(anikotoEpisodes(bad), []);
});

test('stored entries from another version or garbage are dropped, good ones made whole', () => {
  assert.equal(prepareStoredEntry('x'), null);
  assert.equal(prepareStoredEntry({ title: '', posterUrl: 'p' }), null);
  assert.equal(prepareStoredEntry({ title: 'A', poster: 'p' }), null);
  const entry = prepareStoredEntry({ title: 'Bocchi the Rock!', posterUrl: 'p', ids: { mal: '0', kitsu: '5' }, anilistId: 130003 });
  assert.deepEqual(entry.ids, { anilist: '130003', kitsu: '5' });
  assert.equal(entry._normalizedTitle, 'bocchi the rock');
  assert.equal(entry._searchText, 'bocchi the rock');
});
