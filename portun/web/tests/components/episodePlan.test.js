import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  animeSeasonList, baseEpisodeCount, episodeNumbers, locateEpisode, selectAnimeSeason, selectShowSeason, showSeasonList,
} from '../../src/components/episodePlan.js';
import { computeRange, initialRange } from '../../src/components/virtualGrid.js';
import { toastIconName, toastKind } from '../../src/components/toasts.js';

test('anime seasons: films out, repeats out, numbered first', () => {
  const seasons = [{ id: 3, number: 2 }, { id: 9 }, { id: 1, number: 1 }, { id: 3, number: 2 }, { id: 5, format: 'MOVIE', number: 0 }, null];
  assert.deepEqual(animeSeasonList(seasons, false).map((s) => s.id), [1, 3, 9]);
  assert.deepEqual(animeSeasonList([], true), []);
  assert.equal(selectAnimeSeason(animeSeasonList(seasons), 9).id, 9);
  assert.equal(selectAnimeSeason(animeSeasonList(seasons), 77).id, 1);
  assert.equal(selectAnimeSeason([], 1), null);
});

test('episode counts and numbers are bounded', () => {
  assert.equal(baseEpisodeCount({ format: 'MOVIE', parts: [], episodeCount: 12 }), 1);
  assert.equal(baseEpisodeCount({ parts: [{ episodeCount: 12 }, { episodeCount: 13 }], episodeCount: 1 }), 25);
  assert.equal(baseEpisodeCount({ parts: [], episodeCount: 1e9 }), 100000);
  assert.equal(episodeNumbers({ episodes: [], count: 3, initialEpisode: 5 }).length, 5);
  assert.equal(episodeNumbers({ episodes: [], count: 3, initialEpisode: 1e12 }).length, 100000);
  assert.deepEqual(episodeNumbers({ episodes: [{ number: 2 }, { number: 0 }, { number: 2 }], count: 9 }), [0, 2]);
  assert.equal(episodeNumbers({ episodes: [{ number: 2 }], splitInParts: true, count: 4 }).length, 4);
});

test('an episode number falls in the part whose counted range holds it', () => {
  const parts = [{ ids: { anilist: '10' }, episodeCount: 12 }, { ids: { anilist: '11' }, episodeCount: 13 }, { ids: {} }];
  assert.deepEqual(locateEpisode(14, parts), { index: 1, sourceEpisode: 2, ids: { anilist: '11' } });
  assert.deepEqual(locateEpisode(12, parts), { index: 0, sourceEpisode: 12, ids: { anilist: '10' } });
  assert.equal(locateEpisode(26, parts), null, 'a part without a count comes first');
  assert.equal(locateEpisode(30, parts.slice(0, 2)), null);
});

test('show seasons: those with episodes, specials last, selection kept when listed', () => {
  const list = showSeasonList([{ number: 0 }, { number: 2 }, { number: 1, episodeCount: 0 }, { number: 3, episodeCount: 8 }]);
  assert.deepEqual(list.map((s) => s.number), [2, 3, 0]);
  assert.equal(selectShowSeason(list, 3), 3);
  assert.equal(selectShowSeason(list, 1), 2);
  assert.equal(selectShowSeason([{ number: 0 }], null), 0);
  assert.equal(selectShowSeason([], null), null);
});

test('virtual grid ranges: two rows of margin, spacers keep the height', () => {
  const grid = { count: 1000, columns: 10, rowHeight: 36, gap: 6, offset: 100, height: 420 };
  assert.deepEqual(computeRange({ ...grid, scroll: 0 }), { start: 0, end: 120, topSpacer: 0, bottomSpacer: 88 * 42 - 6 });
  const far = computeRange({ ...grid, scroll: 100 + 42 * 50 });
  assert.deepEqual(far, { start: 480, end: 620, topSpacer: 48 * 42 - 6, bottomSpacer: 38 * 42 - 6 });
  assert.equal(computeRange({ ...grid, rowHeight: 0, scroll: 0 }), null);
  assert.deepEqual(initialRange(5), { start: 0, end: 5, topSpacer: 0, bottomSpacer: 0 });
});

test('toast kinds and icons', () => {
  assert.equal(toastKind('oops'), 'info');
  const rows = [['success', undefined, 'check-circle'], ['error', undefined, 'triangle-exclamation'],
    ['weird', undefined, 'info-circle'], ['info', 'warn', 'triangle-exclamation'], ['info', 'spinner', 'rotate'],
    ['info', 'forward', 'chevron-right'], ['info', 'IconGhost', 'IconGhost']];
  for (const [kind, icon, expected] of rows) assert.equal(toastIconName(kind, icon), expected);
});
