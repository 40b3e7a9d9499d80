import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  leadingCountedParts, mergeAnimeLists, pickEpisodeCount, rankSearchResults,
} from '../../src/clients/animeLists.js';
import { normalizeSearchText } from '../../src/shared/titleText.js';

const entry = (over) => {
  const title = over.title ?? 'Frieren';
  return {
    title, ids: {}, _normalizedTitle: normalizeSearchText(title), _searchText: normalizeSearchText(title), ...over,
  };
};

test('a Kitsu count outranks an airing estimate; equal sources keep the larger count', () => {
  const airing = entry({ ids: { anilist: '1' }, episodeCount: 12, _episodeCountSource: 'anilistAiring', _metadataSource: 'anilist' });
  const kitsu = entry({ ids: { anilist: '1', kitsu: '9' }, episodeCount: 24, _episodeCountSource: 'kitsu', _metadataSource: 'kitsu' });
  const [merged] = mergeAnimeLists([airing], [kitsu]);
  assert.equal(merged.episodeCount, 24);
  assert.equal(merged._episodeCountSource, 'kitsu');
  assert.deepEqual(merged.ids, { anilist: '1', kitsu: '9' });
  assert.equal(merged._metadataSource, 'anilist', 'AniList metadata is kept over Kitsu');

  const a = entry({ ids: { mal: '5' }, episodeCount: 12, _episodeCountSource: 'kitsu' });
  const b = entry({ ids: { mal: '5' }, episodeCount: 13, _episodeCountSource: 'kitsu' });
  assert.equal(mergeAnimeLists([b], [a])[0].episodeCount, 13);
  const counted = entry({ ids: { mal: '5' }, episodeCount: 12, _episodeCountSource: 'anilist' });
  const bogus = entry({ ids: { mal: '5' }, episodeCount: -3, _episodeCountSource: 'kitsu' });
  assert.equal(mergeAnimeLists([counted, bogus])[0].episodeCount, 12);
});

test('which entries are the same title', () => {
  const rows = [
    ['shared MAL id', { ids: { mal: '1' } }, { title: 'Other', ids: { mal: '1' } }, 1],
    ['same MAL, different AniList', { ids: { mal: '1', anilist: '2' } }, { ids: { mal: '1', anilist: '3' } }, 2],
    ['same title, TV and TV_SHORT, same year, different MAL', { ids: { mal: '1' }, format: 'TV', year: 2020 },
      { ids: { mal: '2' }, format: 'TV_SHORT', year: 2020 }, 2],
    ['same title, TV and TV_SHORT, same year, no ids', { format: 'TV', year: 2020 }, { format: 'TV_SHORT', year: 2020 }, 1],
    ['same title, TV and MOVIE', { format: 'TV', year: 2020 }, { format: 'MOVIE', year: 2020 }, 2],
    ['same title, one format missing', { format: 'TV', year: 2020 }, { year: 2020 }, 1],
    ['same title, different years', { year: 2020 }, { year: 2021 }, 2],
    ['same title, one year missing', { year: 2020 }, {}, 2],
    ['ids given as anilistId and malId', { ids: {}, anilistId: 7 }, { title: 'Other', ids: { anilist: '7' } }, 1],
  ];
  for (const [name, a, b, count] of rows) assert.equal(mergeAnimeLists([entry(a)], [entry(b)]).length, count, name);
});

test('joining fills what the first entry lacks and takes the better source metadata', () => {
  const kitsu = entry({ title: 'Sousou no Frieren', ids: { kitsu: '9', mal: '52991' }, _metadataSource: 'kitsu', format: 'TV', seasons: [1] });
  const anilist = entry({
    title: 'Frieren', ids: { mal: '52991', anilist: '154587' }, _metadataSource: 'anilist', year: 2023,
    category: 'main-season', posterUrl: 'p', rating: 9.1,
  });
  const [merged] = mergeAnimeLists([kitsu, anilist]);
  assert.equal(merged.title, 'Frieren');
  assert.equal(merged._normalizedTitle, 'frieren');
  assert.equal(merged.year, 2023);
  assert.equal(merged.posterUrl, 'p');
  assert.equal(merged.rating, 9.1);
  assert.equal(merged.anilistId, 154587);
  assert.equal(merged.seasons, undefined);
  assert.match(merged._searchText, /sousou no frieren/);
  assert.equal(kitsu.title, 'Sousou no Frieren', 'the inputs are not changed');
});

test('search results: non-matches dropped, best first, ties in their order', () => {
  const list = ['Frieren Beyond', 'Beyond Frieren', 'Frieren', 'Bocchi'].map((title) => entry({ title }));
  assert.deepEqual(rankSearchResults(list, 'Frieren').map((e) => e.title), ['Frieren', 'Frieren Beyond', 'Beyond Frieren']);
  assert.equal(rankSearchResults(list, '  ').length, 4);
});

test('episode counts of parts', () => {
  assert.equal(pickEpisodeCount(12, 13), 13);
  assert.equal(pickEpisodeCount(12, 0), 12);
  assert.equal(pickEpisodeCount(-1, 1.5), 0);
  const parts = [{ episodeCount: 12 }, { episodeCount: 13 }, { episodeCount: 0 }, { episodeCount: 5 }];
  assert.deepEqual(leadingCountedParts(parts), parts.slice(0, 2));
  assert.deepEqual(leadingCountedParts('x'), []);
  assert.deepEqual(leadingCountedParts([null]), []);
});
