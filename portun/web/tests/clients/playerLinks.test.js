import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  buildAnimePlayerUrl, buildTitlePlayerUrl, parseTitleParams, seasonFromTitle, setTitleParams, titleResumeKey,
} from '../../src/clients/playerLinks.js';

const BASE = 'http://127.0.0.1:4455/index.html';
const query = (url) => [...new URL(url).searchParams];

test('an anime episode address lists its parameters in order', () => {
  const url = buildAnimePlayerUrl({
    title: 'Frieren', posterUrl: 'http://127.0.0.1:4455/!cover!/k/', ids: { anilist: '154587', mal: 52991, kitsu: '1' },
    episode: 3, year: 2023, format: 'TV', episodeCount: 28,
  }, BASE);
  assert.ok(url.startsWith('http://127.0.0.1:4455/player.html?'));
  assert.deepEqual(query(url), [
    ['title', 'Frieren'], ['poster', 'http://127.0.0.1:4455/!cover!/k/'], ['episode', '3'], ['episodeName', 'E3'],
    ['language', 'sub'], ['anilist_id', '154587'], ['mal_id', '52991'], ['season', '1'], ['year', '2023'],
    ['episode_count', '28'], ['format', 'TV'],
  ]);
});

test('the season comes from the argument, else from the title', () => {
  const rows = [
    ['Attack on Titan Season 3', undefined, '3'],
    ['My Hero Academia 2nd Season', undefined, '2'],
    ['Re:Zero Part 2', undefined, '1'],
    ['Bungo Stray Dogs 2', undefined, '2'],
    ['Mob Psycho 100', undefined, '1'],
    ['Season 0', undefined, '1'],
    ['Anything', 4, '4'],
    ['Attack on Titan Season 3', 0, '3'],
  ];
  for (const [title, season, expected] of rows) {
    assert.equal(new URL(buildAnimePlayerUrl({ title, season, episode: 1, ids: { mal: 1 } }, BASE)).searchParams.get('season'), expected, title);
  }
  assert.equal(new URL(buildAnimePlayerUrl({ title: 'Your Name Season 2', format: 'MOVIE', episode: 1 }, BASE)).searchParams.has('season'), false);
  assert.equal(seasonFromTitle(undefined), undefined);
});

test('parts become episode ranges; a source episode differing from the episode is named', () => {
  const parts = [
    { title: 'Part 1', ids: { anilist: '10' }, episodeCount: 12 },
    { title: 'Part 2', ids: { anilist: '11' }, episodeCount: 13 },
    { title: 'Part 3', ids: { anilist: '12' } },
  ];
  const params = new URL(buildAnimePlayerUrl({ title: 'X', episode: 14, sourceEpisode: 2, ids: { anilist: '11' }, parts }, BASE)).searchParams;
  assert.equal(params.get('source_episode'), '2');
  assert.deepEqual(JSON.parse(params.get('episode_parts')), [
    { start: 1, end: 12, ids: { anilist: '10' } }, { start: 13, end: 25, ids: { anilist: '11' } },
  ]);
  const one = new URL(buildAnimePlayerUrl({ episode: 2, sourceEpisode: 2, parts: [parts[0], parts[2]] }, BASE)).searchParams;
  assert.equal(one.has('episode_parts'), false);
  assert.equal(one.has('source_episode'), false);
});

test('titles: movie and show addresses', () => {
  assert.deepEqual(query(buildTitlePlayerUrl({ type: 'movie', id: '603', title: 'The Matrix', posterUrl: 'p', year: 1999, language: 'ja' }, BASE)), [
    ['title', 'The Matrix'], ['poster', 'p'], ['media_type', 'movie'], ['tmdb_id', '603'], ['language', 'ja'], ['year', '1999'],
  ]);
  assert.deepEqual(query(buildTitlePlayerUrl({ type: 'tv', id: '1399', title: 'S', episode: 2, episodeCount: 10, language: 'EN' }, BASE)), [
    ['title', 'S'], ['poster', ''], ['media_type', 'tv'], ['tmdb_id', '1399'], ['language', 'en'], ['season', '1'],
    ['episode', '2'], ['episodeName', 'S1E2'], ['episode_count', '10'],
  ]);
  const specials = new URL(buildTitlePlayerUrl({ type: 'tv', id: '1', season: 0, episode: -3 }, BASE)).searchParams;
  assert.equal(specials.get('episodeName'), 'S0E1');
});

test('title parameters are read strictly', () => {
  const rows = [
    ['media_type=movie&tmdb_id=603', { type: 'movie', id: '603' }],
    ['media_type=tv&tmdb_id=1399&season=0', { type: 'tv', id: '1399', season: 0 }],
    ['media_type=tv&tmdb_id=1399', null],
    ['media_type=tv&tmdb_id=1399&season=123456', null],
    ['media_type=movie&tmdb_id=0603', null],
    ['media_type=movie&tmdb_id=12345678901', null],
    ['media_type=anime&tmdb_id=1', null],
    ['media_type=movie&tmdb_id=1e3', null],
  ];
  for (const [search, expected] of rows) assert.deepEqual(parseTitleParams(new URLSearchParams(search)), expected, search);
});

test('setting title parameters', () => {
  const params = new URLSearchParams('season=2&episode=3&title=x');
  assert.equal(setTitleParams(params, { type: 'movie', id: '603' }), true);
  assert.equal(params.toString(), 'title=x&media_type=movie&tmdb_id=603');
  const show = new URLSearchParams();
  assert.equal(setTitleParams(show, { type: 'tv', id: '1', season: 2 }, 0), false);
  assert.equal(show.toString(), 'media_type=tv&tmdb_id=1');
  assert.equal(setTitleParams(show, { type: 'tv', id: '1', season: 2 }, 5), true);
  assert.equal(show.toString(), 'media_type=tv&tmdb_id=1&season=2&episode=5');
});

test('resume keys', () => {
  assert.equal(titleResumeKey({ type: 'movie', id: '603' }), 'nalvo-resume-watch-movie-603');
  assert.equal(titleResumeKey({ type: 'tv', id: '1399' }, 4), 'nalvo-resume-watch-tv-1399-s1-e4');
  assert.equal(titleResumeKey({ type: 'tv', id: '1399', season: 0 }, 1), 'nalvo-resume-watch-tv-1399-s0-e1');
});
