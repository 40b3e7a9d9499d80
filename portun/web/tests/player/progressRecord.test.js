import assert from 'node:assert/strict';
import { test } from 'node:test';
import { identityCacheKey } from '../../src/clients/animeClient.js';
import { animeResumeLabel, findAnimeInProgress, readAnimeProgress } from '../../src/clients/progress.js';
import { continueWatching } from '../../src/catalogue/catalogItems.js';
import { resumePosition } from '../../src/player/episodeRules.js';
import { createEndMark, progressRecord } from '../../src/player/progressRecord.js';
import { MemoryStorage } from '../support/fakes.js';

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

test('a save records the episode as completed from its end until a seek or another source', () => {
  // [what happened before the save, whether the save says completed]
  const rows = [
    [[], false],
    [['reached'], true],
    [['reached', 'left'], false],
    [['reached', 'left', 'reached'], true],
  ];
  for (const [events, completed] of rows) {
    const mark = createEndMark();
    for (const event of events) mark[event]();
    assert.deepEqual(mark.playback(180, 180), { currentTime: 180, duration: 180, completed }, events.join(', '));
  }
  assert.deepEqual(createEndMark().playback(12, NaN, true), { currentTime: 12, duration: 0, completed: true });
});

test('an ended episode stays completed through the save on leaving: the catalogue offers the next episode or nothing for it', () => {
  globalThis.localStorage = new MemoryStorage();
  try {
    const context = {
      ...base, identityIds: { anilist: '21' }, season: 1, format: 'TV', parts: [],
    };
    const playing = (episode) => ({ episode, language: 'sub', sourceEpisode: episode, playbackIds: { anilist: '21' }, episodeCount: 2 });
    const mark = createEndMark();
    let clock = 1000;
    const save = (episode, time) => {
      const target = progressRecord(context, playing(episode));
      target.save({ ...target.record, ...mark.playback(time, 180), updatedAt: (clock += 1000) }, target.resumeKey);
      return target.resumeKey;
    };
    // Another title, watched before and left unfinished.
    const other = progressRecord({ ...context, title: 'Tidewater', identityIds: { anilist: '99' } },
      { ...playing(4), playbackIds: { anilist: '99' } });
    other.save({ ...other.record, ...createEndMark().playback(60, 1440), updatedAt: clock }, other.resumeKey);
    const offered = () => {
      const offer = continueWatching('all', readAnimeProgress(), []);
      return offer ? `${offer.record.title}: ${animeResumeLabel(offer.record)}` : null;
    };

    save(1, 90);
    assert.equal(offered(), 'Harbor Lights: resume episode 1 · 1:30');
    // "ended", then the page is left where the episode ended.
    mark.reached();
    save(1, 180);
    const key = save(1, 180);
    const [record] = readAnimeProgress();
    assert.deepEqual([record.title, record.episode, record.currentTime, record.duration, record.completed],
      ['Harbor Lights', 1, 180, 180, true]);
    assert.equal(findAnimeInProgress(readAnimeProgress(), { ids: { anilist: '21' } }), undefined);
    assert.equal(offered(), 'Tidewater: resume episode 4 · 1:00');
    // Picked again, the episode starts over.
    const stored = JSON.parse(localStorage.getItem(key)).currentTime;
    assert.equal(resumePosition({ given: NaN, stored, limit: 180 }), 0);

    // The next episode's source starts; once it plays, it is the one offered.
    mark.left();
    save(2, 5);
    assert.equal(offered(), 'Harbor Lights: resume episode 2 · 0:05');
  } finally {
    delete globalThis.localStorage;
  }
});
