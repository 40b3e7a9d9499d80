import assert from 'node:assert/strict';
import { test } from 'node:test';
import { identityCacheKey } from '../../src/clients/animeClient.js';
import {
  ANIME_PROGRESS_EVENT, ANIME_PROGRESS_KEY, WATCH_PROGRESS_EVENT, WATCH_PROGRESS_KEY, animeResumeLabel, animeResumeUrl,
  createProgress, progressLanguageName, titleResumeLabel, titleResumeUrl,
} from '../../src/clients/progress.js';
import { BrokenStorage, MemoryStorage, fakeEnv } from '../support/fakes.js';

function setup(options = {}) {
  const fake = fakeEnv(options);
  const events = [];
  for (const name of [ANIME_PROGRESS_EVENT, WATCH_PROGRESS_EVENT]) fake.env.events.addEventListener(name, () => events.push(name));
  return { ...fake, events, progress: createProgress(fake.env) };
}

const show = (over = {}) => ({
  type: 'tv', id: '1399', season: 1, episode: 2, title: 'Show', posterUrl: 'p', language: 'en',
  currentTime: 2467, duration: 3300, updatedAt: 1000, completed: false, ...over,
});
const anime = (over = {}) => ({
  title: 'Frieren', posterUrl: 'p', ids: { anilist: '154587', mal: '52991' }, episode: 3, language: 'sub',
  currentTime: 725, duration: 1440, updatedAt: 1000, completed: false, ...over,
});
const animeKey = (ids, episode, language = 'sub') => `nalvo-resume-anikoto-${identityCacheKey({ ids })}-${episode}-${language}`;

test('a show saved twice at the same position is written once, its resume key both times', () => {
  const { progress, localStorage, events } = setup();
  assert.equal(progress.saveWatchProgress(show(), 'nalvo-resume-watch-tv-1399-s1-e2'), true);
  localStorage.removeItem('nalvo-resume-watch-tv-1399-s1-e2');
  const listText = localStorage.getItem(WATCH_PROGRESS_KEY);
  assert.equal(progress.saveWatchProgress(show({ updatedAt: 2000 }), 'nalvo-resume-watch-tv-1399-s1-e2'), false);
  assert.equal(localStorage.getItem(WATCH_PROGRESS_KEY), listText);
  assert.deepEqual(JSON.parse(localStorage.getItem('nalvo-resume-watch-tv-1399-s1-e2')), { currentTime: 2467, timestamp: 2000 });
  assert.deepEqual(events, [WATCH_PROGRESS_EVENT]);
});

test('a newer save replaces the title\'s record and goes first', () => {
  const { progress } = setup();
  progress.saveWatchProgress(show(), 'k1');
  progress.saveWatchProgress(show({ type: 'movie', id: '603', season: undefined, episode: undefined, updatedAt: 1100 }), 'k2');
  progress.saveWatchProgress(show({ episode: 3, updatedAt: 1200, currentTime: 10 }), 'k3');
  assert.deepEqual(progress.readWatchProgress().map((r) => [r.id, r.episode]), [['1399', 3], ['603', undefined]]);
});

test('the 201st title pushes out the oldest, in both lists, and the resume keys of gone titles go with them', () => {
  const { progress, localStorage } = setup();
  for (let i = 1; i <= 201; i++) {
    progress.saveWatchProgress(show({ type: 'movie', id: String(i), updatedAt: i }), `nalvo-resume-watch-movie-${i}`);
    progress.saveAnimeProgress(anime({ ids: { anilist: String(i) }, updatedAt: i }), animeKey({ anilist: String(i) }, 3));
  }
  const watch = progress.readWatchProgress();
  assert.equal(watch.length, 200);
  assert.equal(watch.at(-1).id, '2');
  assert.equal(progress.readAnimeProgress().length, 200);
  assert.equal(localStorage.getItem('nalvo-resume-watch-movie-1'), null);
  assert.notEqual(localStorage.getItem('nalvo-resume-watch-movie-2'), null);
  assert.equal(localStorage.getItem(animeKey({ anilist: '1' }, 3)), null);
  assert.notEqual(localStorage.getItem(animeKey({ anilist: '2' }, 3)), null);
});

test('resume keys of other episodes of a listed title stay; unreadable ones of ours go; others are untouched', () => {
  const { progress, localStorage } = setup();
  localStorage.setItem('nalvo-resume-watch-tv-1399-s1-e1', '{}');
  localStorage.setItem('nalvo-resume-watch-tv-77-s1-e1', '{}');
  localStorage.setItem('nalvo-resume-watch-garbage', '{}');
  localStorage.setItem(animeKey({ mal: '52991' }, 1, 'dub'), '{}');
  localStorage.setItem('nalvo-resume-anikoto-{broken-1-sub', '{}');
  localStorage.setItem('nalvo-watch-language', 'en');
  progress.saveWatchProgress(show(), 'nalvo-resume-watch-tv-1399-s1-e2');
  progress.saveAnimeProgress(anime(), animeKey(anime().ids, 3));
  assert.deepEqual([...localStorage.items.keys()].sort(), [
    ANIME_PROGRESS_KEY, WATCH_PROGRESS_KEY, animeKey({ mal: '52991' }, 1, 'dub'), animeKey(anime().ids, 3),
    'nalvo-resume-watch-tv-1399-s1-e1', 'nalvo-resume-watch-tv-1399-s1-e2', 'nalvo-watch-language',
  ].sort());
});

test('a full store is freed of unlisted resume keys and the write tried once more', () => {
  const localStorage = new MemoryStorage();
  const { progress } = setup({ localStorage });
  for (let i = 0; i < 50; i++) localStorage.setItem(`nalvo-resume-watch-movie-${900 + i}`, '{"currentTime":1}');
  const setItem = localStorage.setItem.bind(localStorage);
  // Full while the stale keys are there.
  localStorage.setItem = (key, value) => {
    if ([...localStorage.items.keys()].some((k) => k.startsWith('nalvo-resume-watch-movie-9'))) {
      const error = new Error('full');
      error.name = 'QuotaExceededError';
      throw error;
    }
    setItem(key, value);
  };
  assert.equal(progress.saveWatchProgress(show(), 'nalvo-resume-watch-tv-1399-s1-e2'), true);
  assert.equal(progress.readWatchProgress().length, 1);
  assert.notEqual(localStorage.getItem('nalvo-resume-watch-tv-1399-s1-e2'), null);
  assert.equal([...localStorage.items.keys()].filter((k) => k.includes('movie-9')).length, 0);

  const stuck = setup();
  stuck.localStorage.full = true;
  assert.equal(stuck.progress.saveWatchProgress(show(), 'k'), false, 'still full: given up, no throw');
  assert.deepEqual(stuck.events, []);
});

test('saving needs a position and, for anime, a playable id; storage disabled saves nothing and throws nothing', () => {
  const { progress, localStorage } = setup();
  const rows = [
    () => progress.saveWatchProgress(show({ currentTime: 0 }), 'k'),
    () => progress.saveWatchProgress(show({ currentTime: Number.NaN }), 'k'),
    () => progress.saveAnimeProgress(anime({ ids: { kitsu: '5' } }), 'k'),
    () => progress.saveAnimeProgress(null, 'k'),
  ];
  for (const save of rows) assert.equal(save(), false);
  assert.equal(localStorage.items.size, 0);
  const broken = setup({ localStorage: new BrokenStorage() });
  assert.equal(broken.progress.saveWatchProgress(show(), 'k'), false);
  assert.deepEqual(broken.progress.readWatchProgress(), []);
});

test('stored lists: invalid records skipped, garbage and other shapes read as empty, newest first', () => {
  const good = show();
  const rows = [
    ['garbage', '{[', 0],
    ['an object', '{"records":[]}', 0],
    ['valid and invalid records', JSON.stringify([
      good, show({ id: '1', updatedAt: 5000 }), show({ currentTime: 0 }), show({ id: '0603' }), show({ type: 'movie', id: '5', language: 'EN' }),
      show({ season: -1 }), show({ episode: 0 }), show({ completed: 'no' }), show({ duration: -1 }), 'x', null,
    ]), 2],
  ];
  for (const [name, stored, count] of rows) {
    const { progress, localStorage } = setup();
    localStorage.setItem(WATCH_PROGRESS_KEY, stored);
    const list = progress.readWatchProgress();
    assert.equal(list.length, count, name);
    if (count) assert.equal(list[0].id, '1', name);
    assert.strictEqual(progress.readWatchProgress(), list, `${name}: memoised`);
  }
  const { progress, localStorage } = setup();
  localStorage.setItem(ANIME_PROGRESS_KEY, JSON.stringify([
    anime(), anime({ ids: { kitsu: '1' } }), anime({ language: 'raw' }), anime({ episode: 100001 }),
    anime({ parts: [{ title: 'a', ids: { mal: '1' }, episodeCount: 12 }, { title: 'b', ids: {}, episodeCount: 1 }] }),
    anime({ ids: { anikotoEpisode: '9' }, parts: [{ title: 'a', ids: { mal: '1' }, episodeCount: 12 }], extra: '<img>' }),
  ]));
  const list = progress.readAnimeProgress();
  assert.equal(list.length, 2);
  assert.equal(list[1].extra, undefined, 'unknown members are not carried');
});

test('a clock that went back does not bury the title just watched', () => {
  const { progress } = setup();
  progress.saveWatchProgress(show({ id: '1', updatedAt: 5000 }), 'a');
  progress.saveWatchProgress(show({ id: '2', updatedAt: 100 }), 'b');
  const list = progress.readWatchProgress();
  assert.equal(list[0].id, '2');
  assert.equal(list[0].updatedAt, 5001);
});

test('finding titles in progress', () => {
  const { progress } = setup();
  progress.saveAnimeProgress(anime({ ids: { anilist: '11', mal: '2' }, parts: [{ title: 'P1', ids: { anilist: '10' }, episodeCount: 12 }, { title: 'P2', ids: { anilist: '11' }, episodeCount: 13 }] }), 'k');
  progress.saveAnimeProgress(anime({ ids: { anikotoEpisode: '77' }, updatedAt: 900 }), 'k2');
  progress.saveAnimeProgress(anime({ ids: { anilist: '50' }, completed: true, updatedAt: 800 }), 'k3');
  const list = progress.readAnimeProgress();
  const rows = [
    [{ anilistId: 11 }, true],
    [{ ids: { anilist: '10' } }, true],
    [{ ids: { mal: '9' }, seasons: [{ ids: { mal: '2' } }] }, true],
    [{ ids: { anikotoEpisode: '77' } }, true],
    [{ ids: { anikotoEpisode: '77', anilist: '99' } }, false],
    [{ ids: { anilist: '50' } }, false],
    [null, false],
  ];
  for (const [entry, found] of rows) assert.equal(Boolean(progress.findAnimeInProgress(list, entry)), found, JSON.stringify(entry));
  progress.saveWatchProgress(show(), 'k');
  assert.ok(progress.findTitleInProgress(progress.readWatchProgress(), { type: 'tv', id: '1399' }));
  assert.equal(progress.findTitleInProgress(progress.readWatchProgress(), { type: 'movie', id: '1399' }), undefined);
});

test('labels and resume addresses', () => {
  assert.equal(animeResumeLabel(anime()), 'resume episode 3 · 12:05');
  assert.equal(animeResumeLabel(anime({ format: 'MOVIE', currentTime: 3723.9 }), 'watching'), 'watching · 1:02:03');
  assert.equal(titleResumeLabel(show()), 'resume s1 e2 · 41:07');
  assert.equal(titleResumeLabel(show({ type: 'movie', currentTime: 59 })), 'resume · 0:59');
  assert.equal(progressLanguageName(show({ language: 'ja' })), 'japanese');
  assert.match(titleResumeUrl(show()), /player\.html\?.*media_type=tv&tmdb_id=1399.*&resume=2467$/);
  assert.match(animeResumeUrl(anime()), /player\.html\?.*episode=3.*&resume=725$/);
});
