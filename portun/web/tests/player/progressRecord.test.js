import assert from 'node:assert/strict';
import { test } from 'node:test';
import { identityCacheKey } from '../../src/clients/animeClient.js';
import { progressRecord } from '../../src/player/progressRecord.js';

const base = { title: 'Harbor Lights', poster: 'http://127.0.0.1:4455/!cover!/a/', year: 2021 };

test('a movie is saved under its own key; a show episode with its number and the season\'s count', () => {
  const movie = progressRecord({ ...base, titleIdentity: { type: 'movie', id: '7101' } },
    { episode: 0, language: 'en', episodeCount: 0 });
  assert.equal(movie.resumeKey, 'nalvo-resume-watch-movie-7101');
  assert.deepEqual(movie.record, {
    title: 'Harbor Lights', posterUrl: base.poster, year: 2021, language: 'en', type: 'movie', id: '7101', season: undefined,
  });
  const show = (episodeCount) => progressRecord({ ...base, titleIdentity: { type: 'tv', id: '7202', season: 2 } },
    { episode: 3, language: 'en', episodeCount });
  assert.equal(show(8).resumeKey, 'nalvo-resume-watch-tv-7202-s2-e3');
  assert.deepEqual([show(8).record.episode, show(8).record.episodeCount, show(8).record.season], [3, 8, 2]);
  assert.equal('episodeCount' in show(0).record, false, 'an unknown count is not saved as zero');
});

test('an anime episode is saved per version, with its parts; another language is not saved', () => {
  const context = {
    ...base, identityIds: { anilist: '21', mal: '21' }, season: 1, format: 'TV',
    parts: [{ start: 1, end: 12, ids: { anilist: '21' } }, { start: 13, end: 24, ids: { anilist: '22' } }],
  };
  const playing = (language) => ({
    episode: 14, language, sourceEpisode: 2, playbackIds: { anilist: '22', anikotoEpisode: 'x9' }, episodeCount: 24,
  });
  const saved = progressRecord(context, playing('dub'));
  assert.equal(saved.resumeKey, `nalvo-resume-anikoto-${identityCacheKey({ ids: { anilist: '22', anikotoEpisode: 'x9' } })}-14-dub`);
  assert.deepEqual([saved.record.episode, saved.record.sourceEpisode, saved.record.episodeCount], [14, 2, 24]);
  assert.equal(saved.record.ids.anikotoEpisode, 'x9');
  assert.deepEqual(saved.record.parts, [
    { id: 1, title: 'Harbor Lights', ids: { anilist: '21' }, episodeCount: 12 },
    { id: 13, title: 'Harbor Lights', ids: { anilist: '22' }, episodeCount: 12 },
  ]);
  assert.notEqual(progressRecord(context, playing('sub')).resumeKey, saved.resumeKey);
  assert.equal(progressRecord(context, playing('ja')), null);
});
