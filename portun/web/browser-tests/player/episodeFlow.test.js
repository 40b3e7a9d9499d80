import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPlayer, pressControl, startPlayback } from '../support/playerPage.js';

const currentTime = (page) => page.evaluate(() => document.querySelector('video').currentTime);

const json = (value) => ({ body: JSON.stringify(value) });
// A show with two aired episodes in season 1 and a second season.
const show = ({ what }) => {
  if (what.startsWith('/api/watch/details')) {
    return json({ id: '5', type: 'tv', title: 'Show', seasons: [{ number: 1, episodeCount: 2 }, { number: 2, episodeCount: 8 }] });
  }
  if (what.startsWith('/api/watch/season')) {
    return json({ seriesId: '5', number: 1, episodes: [{ number: 1, airDate: '2020-01-01' }, { number: 2, airDate: '2020-01-08' }] });
  }
  return { status: 404, body: '{}' };
};

test('at the last episode of a season the countdown names the next season and opens it when it runs out', async () => {
  const path = 'player.html?title=Show&media_type=tv&tmdb_id=5&season=1&episode=2&language=en&resume=4';
  const { page, origin, close } = await openPlayer({ path, handler: show });
  try {
    await startPlayback(page);
    const card = await page.waitForSelector('.player-next-episode-card', { timeout: 15000 });
    assert.match(await card.textContent(), /^up nextseason 2 · episode 1playing in \d+s/);
    // Nothing to press: at 0 the next season opens as a new page.
    await page.waitForURL((url) => url.searchParams.get('season') === '2', { timeout: 15000 });
    const params = Object.fromEntries(new URL(page.url()).searchParams);
    assert.equal(`${origin}${new URL(page.url()).pathname}`, `${origin}/player.html`);
    assert.deepEqual(
      { media_type: params.media_type, tmdb_id: params.tmdb_id, season: params.season, episode: params.episode, language: params.language },
      { media_type: 'tv', tmdb_id: '5', season: '2', episode: '1', language: 'en' },
    );
  } finally {
    await close();
  }
});

test('no countdown without a known episode count, without a next episode, or with auto-play off', async () => {
  const rows = [
    ['unknown count', 'player.html?title=Testbed&anilist_id=21&episode=1&language=sub&resume=4', {}],
    ['last episode', 'player.html?title=Testbed&anilist_id=21&episode=2&episode_count=2&language=sub&resume=4', {}],
    ['auto-play off', 'player.html?title=Testbed&anilist_id=21&episode=1&episode_count=2&language=sub&resume=4',
      { animeAutoPlayNextEpisode: 'false' }],
  ];
  for (const [name, path, storage] of rows) {
    const { page, close } = await openPlayer({ path, storage });
    try {
      await startPlayback(page);
      await page.waitForFunction(() => document.querySelector('video').ended, undefined, { timeout: 15000 });
      // The countdown starts in the media's "ended" handler, which has run by now.
      assert.equal(await page.$('.player-next-episode-card'), null, name);
      assert.equal(await page.getAttribute('.video-container', 'data-player-status'), 'ended', name);
    } finally {
      await close();
    }
  }
});

test('a "resume" parameter near the end is still used, once, and leaves the address', async () => {
  const { page, close } = await openPlayer({ path: 'player.html?title=Film&media_type=movie&tmdb_id=77&language=en&resume=5.7' });
  try {
    // Once the element has left 0:00 and no seek is under way, it sits at 5.7 s, not near the start.
    // The page renders its element after an await: on a busy machine the first look may find none.
    await page.waitForFunction(() => document.querySelector('video')?.currentTime > 0 && !document.querySelector('video').seeking);
    const time = await page.evaluate(() => document.querySelector('video').currentTime);
    assert.ok(time >= 5.65, `at ${time}`);
    assert.equal(new URL(page.url()).searchParams.has('resume'), false);
  } finally {
    await close();
  }
});

// Where the element was sent, in order, by any seek.
const recordSeeks = () => {
  window.__seeks = [];
  document.addEventListener('seeking', (event) => window.__seeks.push(event.target.currentTime), true);
};
const MARKERS = { intro: { start: 0, end: 3 }, outro: { start: 4.5, end: 5.5 } };

test('skip markers: "skip intro" seeks past the intro; with auto-skip on it is skipped without a press', async () => {
  for (const autoSkip of [false, true]) {
    const { page, close } = await openPlayer({
      info: MARKERS, before: recordSeeks, storage: autoSkip ? { animeAutoSkipIntroOutro: 'true' } : {},
    });
    try {
      await startPlayback(page);
      if (autoSkip) {
        await page.waitForFunction(() => window.__seeks.includes(3));
        await page.waitForFunction(() => window.__seeks.includes(5.5));
        continue;
      }
      const marker = await page.waitForSelector('.player-skip-marker');
      // Held inside the intro, so that the marker waits for the press however slow the machine.
      await page.evaluate(() => document.querySelector('video').pause());
      assert.equal(await marker.textContent(), 'skip intro');
      assert.equal(await page.evaluate(() => window.__seeks.includes(3)), false);
      await page.mouse.move(400, 300);
      await marker.click();
      await page.waitForFunction(() => window.__seeks.includes(3) && !document.querySelector('.player-skip-marker'));
      // Past the intro and before the outro no marker shows; inside the outro its own does.
      await page.evaluate(() => { document.querySelector('video').currentTime = 4.6; });
      const outro = await page.waitForSelector('.player-skip-marker:has-text("skip outro")');
      await outro.click();
      await page.waitForFunction(() => window.__seeks.includes(5.5));
    } finally {
      await close();
    }
  }
});

test('a seek made outside the player while its own is still under way wins', async () => {
  // The element reports a seek with its "seeking" a task later; news of data
  // for the player's own seek (a stand-in "canplay" here, as from a segment
  // that has just arrived) may come first and must not pull the playhead back.
  for (const dataFirst of [false, true]) {
    const { page, close } = await openPlayer({ info: MARKERS });
    try {
      await startPlayback(page);
      await page.waitForSelector('.player-skip-marker');
      await page.evaluate(() => document.querySelector('video').pause());
      // "skip intro" asks for 3 s; before the element gets there, a script asks for 4.6 s.
      await page.evaluate((first) => {
        const element = document.querySelector('video');
        document.querySelector('.player-skip-marker').click();
        element.currentTime = 4.6;
        if (first) element.dispatchEvent(new Event('canplay'));
      }, dataFirst);
      await page.waitForSelector('.player-skip-marker:has-text("skip outro")', { timeout: 15000 });
      assert.equal(await currentTime(page), 4.6, `data first: ${dataFirst}`);
    } finally {
      await close();
    }
  }
});

test('pausing saves the position of the title, which the next visit resumes', async () => {
  const path = 'player.html?title=Film&media_type=movie&tmdb_id=77&language=en';
  const { page, origin, close } = await openPlayer({ path });
  try {
    await startPlayback(page);
    await page.waitForFunction(() => document.querySelector('video').currentTime > 1.5);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('k');
    await page.waitForFunction(() => document.querySelector('video').paused);
    const paused = await currentTime(page);
    // The element reads paused at once; the page saves on its "pause" event, a task later.
    await page.waitForFunction((at) => JSON.parse(localStorage.getItem('nalvo-resume-watch-movie-77'))?.currentTime === at,
      paused, { timeout: 5000 }).catch(() => {});
    const resume = await page.evaluate(() => JSON.parse(localStorage.getItem('nalvo-resume-watch-movie-77')));
    assert.equal(resume.currentTime, paused);
    const [record] = await page.evaluate(() => JSON.parse(localStorage.getItem('nalvo-watch-progress')));
    assert.deepEqual({ type: record.type, id: record.id, title: record.title, currentTime: record.currentTime, completed: record.completed },
      { type: 'movie', id: '77', title: 'Film', currentTime: paused, completed: false });

    await page.goto(`${origin}/${path}`);
    // A position in the first segment is sought once the element has its first frame.
    // The page renders its element after an await: on a busy machine the first look may find none.
    await page.waitForFunction(() => document.querySelector('video')?.currentTime > 0 && !document.querySelector('video').seeking);
    assert.ok(Math.abs(await currentTime(page) - paused) < 0.3);
  } finally {
    await close();
  }
});

// Another title, watched earlier and left unfinished: the continue-watching
// card offers it when the episode just watched is done. Written only where
// the list is missing, since this runs again on every page of the context.
const earlierTitle = () => {
  if (localStorage.getItem('nalvo-anime-progress') !== null) return;
  localStorage.setItem('nalvo-anime-progress', JSON.stringify([{
    ids: { anilist: '99' }, title: 'Tidewater', posterUrl: '/!cover!/none/', currentTime: 60, duration: 1440,
    updatedAt: 1, completed: false, language: 'sub', episode: 4,
  }]));
};

test('an episode that played to its end is saved as completed: once left, the catalogue offers the next episode if it played, else nothing of the title', async () => {
  const episode = (n) => `player.html?title=Testbed&anilist_id=21&episode=${n}&episode_count=2&language=sub&resume=4`;
  const rows = [
    // [case, address, what the viewer does at the end, the title's stored record, the card's title and words]
    ['the last episode', episode(2), 'leave', { episode: 2, completed: true }, /^Tidewater: resume episode 4 · 1:00 · sub$/],
    ['left during the countdown', episode(1), 'wait', { episode: 1, completed: true }, /^Tidewater: resume episode 4 · 1:00 · sub$/],
    ['the next one played', episode(1), 'play now', { episode: 2, completed: false }, /^Testbed: resume episode 2 · 0:0\d · sub$/],
  ];
  for (const [name, path, action, saved, card] of rows) {
    const { page, close } = await openPlayer({ path, before: earlierTitle });
    try {
      await startPlayback(page);
      await page.waitForFunction(() => document.querySelector('video').ended, undefined, { timeout: 15000 });
      if (action !== 'leave') await page.waitForSelector('.player-next-episode-card');
      if (action === 'play now') {
        await pressControl(page, '.player-next-episode-card button:has-text("play now")');
        await page.waitForFunction(() => new URL(location.href).searchParams.get('episode') === '2'
          && document.querySelector('video').currentTime > 0.3, undefined, { timeout: 15000 });
      }
      await pressControl(page, 'a[aria-label="Back to catalog"]');
      await page.waitForURL((url) => !url.pathname.endsWith('/player.html'));
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('nalvo-anime-progress'))
        .find((record) => record.ids.anilist === '21'));
      assert.deepEqual({ episode: stored.episode, completed: stored.completed }, saved, name);
      if (saved.completed) {
        assert.ok(stored.currentTime > 5.5 && stored.currentTime <= stored.duration, `${name}: saved at ${stored.currentTime} of ${stored.duration}`);
      }
      await page.waitForSelector('.watch-resume-card');
      const offered = `${await page.textContent('.watch-resume-title')}: ${await page.textContent('.watch-resume-meta')}`;
      assert.match(offered, card, name);
    } finally {
      await close();
    }
  }
});
