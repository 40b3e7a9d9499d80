import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from '../support/session.js';
import { isRoute } from '../support/streamTestbed.js';
import {
  ANIME, STREAMS, infoRequests, masters, openPlayer, pressControl, reachTime, startPlayback, video,
} from '../support/playerPage.js';

test('the stream plays past two seconds through hls.js, with both qualities offered', async () => {
  const { page, testbed, close } = await openPlayer();
  try {
    await startPlayback(page);
    await reachTime(page, 2);
    const stages = await page.evaluate(() => window.__nalvoStreamDiagnostics.map((entry) => entry.stage));
    for (const stage of ['playback_start', 'stream_info_ready', 'manifest_ready', 'first_segment', 'first_playable_frame']) {
      assert.ok(stages.includes(stage), stage);
    }
    assert.equal(masters(testbed).length, 1);
    // The time display keeps the duration once playback has moved on.
    await page.waitForFunction(() => /^0:0[2-6] \/ 0:06$/.test(document.querySelector('.time-display').textContent));
    await page.click('.player-quality-selector .player-selector-selected');
    const entries = await page.$$eval('.player-quality-options [role="option"]', (options) => options.map((o) => o.textContent));
    assert.deepEqual(entries.slice(1), ['180p · 0.1 mbps', '108p · 0.1 mbps']);
  } finally {
    await close();
  }
});

test('choosing a quality, an audio language and subtitles takes effect', async () => {
  const { page, testbed, close } = await openPlayer({
    storage: { 'nalvo-caption-style': JSON.stringify({ size: 'enormous', color: 'yellow' }) },
  });
  try {
    await startPlayback(page);
    await reachTime(page, 0.5);
    // Quality: the 108p level.
    await page.click('.player-quality-selector .player-selector-selected');
    await page.click('.player-quality-options [role="option"]:has-text("108p")');
    await page.waitForFunction(() => window.__nalvoPlayer.state.source.hls.manualLevel === 0);
    assert.match(await page.textContent('.player-quality-selector .player-selector-selected'), /108p/);

    // Audio: Japanese is chosen for "sub"; switching to English loads its rendition.
    assert.equal(await page.textContent('.player-audio-selector .player-selector-selected'), 'japanese');
    await pressControl(page, '.player-audio-selector .player-selector-selected');
    await page.click('.player-audio-options [role="option"]:has-text("english")');
    await page.waitForFunction(() => window.__nalvoPlayer.state.source.hls.audioTrack === 1);
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('master_resource=1')));
    assert.ok(testbed.count((url) => url.searchParams.get('master_resource') === '1') > 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('nalvo-anime-audio')),
      JSON.stringify({ language: 'en', label: 'english', role: 'main' }));

    // Subtitles: the English file is fetched, and its cue drawn in the stored style.
    await pressControl(page, 'button[aria-label="subtitles"]');
    const labels = await page.$$eval('.player-subtitle-options [role="option"]', (options) => options.map((o) => o.textContent));
    assert.deepEqual(labels, ['off', 'english', 'signs']);
    await page.click('.player-subtitle-options [role="option"]:has-text("english")');
    const text = await page.waitForSelector('.player-caption-stack .player-caption-text');
    assert.equal(await text.textContent(), 'hello from the english track');
    const style = await text.evaluate((node) => ({ color: getComputedStyle(node).color, scale: getComputedStyle(node).getPropertyValue('--caption-scale') }));
    assert.deepEqual(style, { color: 'rgb(255, 228, 92)', scale: '1' });

    // The sign sits at the top, outside the stack.
    await pressControl(page, 'button[aria-label="subtitles"]');
    await page.click('.player-subtitle-options [role="option"]:has-text("signs")');
    const sign = await page.waitForSelector('.player-caption-free .player-caption-cue[data-placed="true"]');
    assert.equal(await sign.evaluate((node) => node.style.top), '0em');
  } finally {
    await close();
  }
});

// A stale generation makes every address of the old one stale: the level and
// audio playlists are asked for together, and either answer may reach the page
// first. Whichever does reloads the stream once, and the other is abandoned.
const STALE_PLAYLISTS = ['levelLoadError', 'audioTrackLoadError'];
const STALE_409 = (page) => page.evaluate(() => window.__nalvoStreamDiagnostics
  .filter((e) => e.stage === 'hls_error' && e.details.status === 409).map((e) => e.details.detail));
const STALE_ORDERS = [
  { first: 'either playlist', expected: STALE_PLAYLISTS },
  {
    first: 'the audio playlist',
    expected: ['audioTrackLoadError'],
    // The engine answers the level playlist 409 first; its answer is held until
    // the audio playlist's 409, answered after it, has reached the player.
    async beforeDelivery(url, status, request) {
      if (!isRoute('variant')(url) || status !== 409) return;
      const page = request.frame().page();
      await page.waitForFunction(() => window.__nalvoStreamDiagnostics
        .some((e) => e.stage === 'hls_error' && e.details.status === 409), null, { timeout: 10000 }).catch(() => {});
    },
  },
];

for (const { first, expected, beforeDelivery } of STALE_ORDERS) {
  test(`a stale source generation (409) reloads the stream and the information, and playback goes on (${first} first)`, async () => {
    const { page, testbed, close } = await openPlayer({ staleVariantRequests: 1, beforeDelivery });
    try {
      await startPlayback(page);
      await reachTime(page, 2);
      // The subtitle file of the first generation may go stale too and fetch the information once more.
      assert.equal(masters(testbed).length, 2);
      assert.ok(infoRequests(testbed).length >= 2);
      const errors = await STALE_409(page);
      assert.equal(errors.length, 1, JSON.stringify(errors));
      assert.ok(expected.includes(errors[0]), errors[0]);
    } finally {
      await close();
    }
  });
}

test('a subtitle file answered 409 is fetched again with fresh addresses from new stream information', async () => {
  const { page, testbed, close } = await openPlayer({
    staleTrackRequests: 1,
    storage: { 'nalvo-anime-subtitle': JSON.stringify({ language: 'en', label: 'english', role: 'main' }) },
  });
  try {
    await startPlayback(page);
    const text = await page.waitForSelector('.player-caption-stack .player-caption-text');
    assert.equal(await text.textContent(), 'hello from the english track');
    // Fresh information after the 409; the master may have gone stale with it and been reloaded too.
    assert.ok(infoRequests(testbed).length >= 2);
    const tracks = testbed.log.filter(isRoute('track')).map((url) => Number(url.searchParams.get('source_generation')));
    assert.equal(tracks[0], 1);
    assert.ok(tracks.at(-1) > 1);
    const errors = await page.evaluate(() => window.__nalvoStreamDiagnostics.filter((e) => e.stage === 'subtitle_error'));
    assert.equal(errors[0].details.status, 409);
  } finally {
    await close();
  }
});

// Starting playback while hls.js is already loading must not restart it: a
// restart abandons every fragment on its way, and the first frame waits for
// them to be asked for again.
for (const { name, open, options } of STREAMS) {
  test(`a plain start asks for each segment once and abandons none (${name})`, options, async () => {
    const { page, testbed, close } = await open();
    try {
      await startPlayback(page);
      await reachTime(page, 2);
      const segments = testbed.log.filter((url) => url.searchParams.has('resource')).map((url) => url.search);
      const repeated = segments.filter((search, index) => segments.indexOf(search) !== index);
      assert.deepEqual(repeated, []);
      const abandoned = await page.evaluate(() => window.__nalvoStreamDiagnostics
        .filter((entry) => entry.stage === 'hls_error' && entry.details.detail === 'aborted'));
      assert.deepEqual(abandoned, []);
    } finally {
      await close();
    }
  });
}

for (const { name, open, options } of STREAMS) {
  test(`a stored position resumes; a nearly finished one starts over (${name})`, options, async () => {
    for (const [stored, expected] of [[3, 3], [5.8, 0]]) {
      const { page, close } = await open({
        path: 'player.html?title=Film&media_type=movie&tmdb_id=77&language=en',
        storage: { 'nalvo-resume-watch-movie-77': JSON.stringify({ currentTime: stored, timestamp: 1 }) },
        // Where playback starts is read from the media element's own events:
        // by the time a loaded machine reads the clock, it has moved on.
        before: () => {
          window.startPositions = [];
          document.addEventListener('seeking', (event) => window.startPositions.push(event.target.currentTime), true);
          document.addEventListener('playing', (event) => window.startPositions.push(event.target.currentTime), { capture: true, once: true });
        },
      });
      try {
        await page.waitForFunction(() => document.querySelector('video').readyState >= 1);
        await page.waitForFunction(() => !document.querySelector('video').seeking && window.startPositions.length > 0);
        const starts = await page.evaluate(() => window.startPositions);
        const started = starts.find((time) => time > 0.3) ?? starts[0];
        assert.ok(Math.abs(started - expected) < 0.3, `stored ${stored}: started at ${starts}`);
      } finally {
        await close();
      }
    }
  });
}

// WebKitGTK's media pipeline froze its page when sought while it prerolled
// the start of an episode, as a resume seek right after the first segment
// did: a resumed episode loads from its position on, and its start never
// reaches the media element before playback begins there.
for (const { name, open, options } of STREAMS) {
  test(`a resumed episode loads from its position, not from its start first (${name})`, options, async () => {
    const cases = [
      ['the address', { path: `${ANIME}&resume=4.5` }],
      ['the stored position', {
        path: 'player.html?title=Film&media_type=movie&tmdb_id=77&language=en',
        storage: { 'nalvo-resume-watch-movie-77': JSON.stringify({ currentTime: 4.5, timestamp: 1 }) },
      }],
    ];
    for (const [from, visit] of cases) {
      const { page, close } = await open({
        ...visit,
        // What the element holds when it starts to play, read in its own event.
        before: () => {
          document.addEventListener('playing', (event) => {
            const { buffered, currentTime } = event.target;
            const ranges = Array.from({ length: buffered.length }, (_, i) => [buffered.start(i), buffered.end(i)]);
            window.startedWith = { currentTime, ranges };
          }, { capture: true, once: true });
        },
      });
      try {
        await startPlayback(page);
        await page.waitForFunction(() => window.startedWith);
        const { currentTime, ranges } = await page.evaluate(() => window.startedWith);
        assert.ok(Math.abs(currentTime - 4.5) < 0.3, `${from}: started at ${currentTime}`);
        // The first segment holds 0 to 2 s.
        assert.ok(ranges.length > 0 && ranges.every(([start]) => start > 1), `${from}: held ${JSON.stringify(ranges)}`);
      } finally {
        await close();
      }
    }
  });
}

for (const { name, open, options } of STREAMS) {
  test(`at the end an up-next card counts down and "play now" opens the next episode in place (${name})`, options, async () => {
    const { page, testbed, close } = await open({ path: `${ANIME}&resume=4` });
    try {
      await startPlayback(page);
      const card = await page.waitForSelector('.player-next-episode-card', { timeout: 15000 });
      assert.match(await card.textContent(), /up nextepisode 2playing in \d+s/);
      // The next episode was preloaded in the last minute, well buffered ahead.
      assert.ok(testbed.log.some((url) => isRoute('anikoto')(url) && url.searchParams.get('episode') === '2'));
      await page.click('.player-next-episode-card button:has-text("play now")');
      await page.waitForFunction(() => new URL(location.href).searchParams.get('episode') === '2');
      await page.waitForFunction(() => document.querySelector('video').currentTime > 0.5);
      const episodes = infoRequests(testbed).map((url) => url.searchParams.get('episode'));
      assert.deepEqual(episodes, ['1', '2']);
      assert.equal(await page.evaluate(() => new URL(location.href).searchParams.get('episodeName')), 'E2');
    } finally {
      await close();
    }
  });
}

for (const { name, open, options } of STREAMS) {
  test(`keyboard: digits jump, j and l move 10 s, k pauses, m mutes (${name})`, options, async () => {
    const { page, close } = await open();
    try {
      await startPlayback(page);
      await reachTime(page, 0.2);
      await page.locator('body').focus();
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('5');
      await page.waitForFunction(() => Math.abs(document.querySelector('video').currentTime - 3) < 0.5);
      await page.keyboard.press('j');
      await page.waitForFunction(() => document.querySelector('video').currentTime < 1);
      await page.keyboard.press('k');
      await page.waitForFunction(() => document.querySelector('video').paused);
      await page.keyboard.press('m');
      assert.equal(await video(page, () => document.querySelector('video').muted), true);
      await page.keyboard.press('l');
      await page.waitForFunction(() => document.querySelector('video').currentTime > 5);
    } finally {
      await close();
    }
  });
}

test('a 404 for the stream with a server chosen asks for another server', async () => {
  const { page, close } = await openPlayer({ path: `${ANIME}&provider=vela`, masterStatus: 404 });
  try {
    const error = await page.waitForSelector('.video-loading.is-error .loading-status');
    assert.equal(await error.textContent(), 'this server is unavailable for this title; try another server... /ᐠ - ˕ -マ');
  } finally {
    await close();
  }
});

test('a page without any title ids goes back to the catalogue', async () => {
  const { page, origin, close } = await openPage();
  try {
    await page.goto(`${origin}/player.html?title=Only&poster=x`);
    await page.waitForURL(`${origin}/index.html`);
  } finally {
    await close();
  }
});

test('switching the language and the server probes first, then plays the new source in place', async () => {
  const { page, testbed, close } = await openPlayer({ info: { providers: ['luna', 'nova'] } });
  try {
    await startPlayback(page);
    await reachTime(page, 0.5);
    await page.click('.player-language-selector .player-selector-selected');
    await page.click('.player-language-selector [role="option"]:has-text("dub")');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('language') === 'dub');
    await page.waitForFunction(() => document.querySelector('video').currentTime > 0.5);
    const languages = masters(testbed).map((url) => url.searchParams.get('language'));
    assert.deepEqual(languages, ['sub', 'dub']);
    // The probe's reply is used for the new source: no second information request for it.
    const infos = infoRequests(testbed).map((url) => url.searchParams.get('language'));
    assert.deepEqual(infos, ['sub', 'dub']);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('nalvo-anime-audio')).language), 'en');

    assert.equal(await page.textContent('.player-provider-selector .player-selector-selected'), 'auto · luna');
    await page.click('.player-provider-selector .player-selector-selected');
    await page.click('.player-provider-selector [role="option"]:has-text("nova")');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('provider') === 'nova');
    await page.waitForFunction(() => document.querySelector('.player-provider-selector .player-selector-selected').textContent === 'nova');
    await page.waitForFunction(() => performance.getEntriesByType('resource')
      .some((e) => e.name.includes('/stream/anikoto?') && e.name.includes('provider=nova')));
    assert.equal(masters(testbed).at(-1).searchParams.get('provider'), 'nova');
  } finally {
    await close();
  }
});

test('a language the source does not confirm stays unchosen, with a notice', async () => {
  const { page, testbed, close } = await openPlayer({ info: { source: { provider: 'luna', language: 'sub' } } });
  try {
    await startPlayback(page);
    await page.click('.player-language-selector .player-selector-selected');
    await page.click('.player-language-selector [role="option"]:has-text("dub")');
    await page.waitForSelector('text=selected audio is unconfirmed');
    assert.equal(await page.evaluate(() => new URL(location.href).searchParams.get('language')), 'sub');
    assert.equal(masters(testbed).length, 1);
  } finally {
    await close();
  }
});

test('an animated movie whose identity resolves opens as anime without a reload', async () => {
  const handler = ({ what }) => {
    if (what.startsWith('/api/watch/details')) {
      return { body: JSON.stringify({ id: '129', type: 'movie', title: 'Spirited Away', year: 2001, genres: ['Animation', 'Family'] }) };
    }
    if (what === '/api/anime/identity/resolve') return { body: JSON.stringify({ ids: { anilist: '199', mal: '199' }, year: 2001 }) };
    return { status: 404, body: '{}' };
  };
  const { page, testbed, close } = await openPlayer({ path: 'player.html?title=Spirited%20Away&media_type=movie&tmdb_id=129&resume=2', handler });
  try {
    await page.waitForFunction(() => document.querySelector('video')?.readyState >= 1);
    const params = await page.evaluate(() => Object.fromEntries(new URL(location.href).searchParams));
    assert.equal(params.anilist_id, '199');
    assert.equal(params.format, 'MOVIE');
    assert.equal(params.media_type, undefined);
    assert.equal(testbed.log.find(isRoute('info')).searchParams.get('anilist_id'), '199');
    assert.ok(masters(testbed).length >= 1);
  } finally {
    await close();
  }
});

test('while a source without 4k plays, a discovery request finds one and the quality menu offers it', async () => {
  const { page, testbed, close } = await openPlayer({ info: { available_4k: true } });
  try {
    await startPlayback(page);
    await page.waitForFunction(() => [...document.querySelectorAll('.player-quality-options [role="option"]')].some((o) => o.textContent === '4k'));
    const discovery = testbed.log.find((url) => url.searchParams.has('discover_quality'));
    assert.equal(discovery.searchParams.get('discover_quality'), '2160p');
    assert.equal(discovery.searchParams.get('preferred_quality'), 'auto');
    await page.mouse.move(400, 300);
    await page.click('.player-quality-selector .player-selector-selected');
    await page.click('.player-quality-options [role="option"]:has-text("4k")');
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('preferred_quality=2160p')));
    // The reply has no 4k level: one warning once playback runs.
    await page.waitForSelector('text=4k is unavailable; playing the best available quality');
  } finally {
    await close();
  }
});

test('with the setting "english" and only Spanish subtitles, one notice says so', async () => {
  const { page, close } = await openPlayer({
    storage: { animePreferredSubtitles: 'english' },
    info: { tracks: [{ src: '/stream/anikoto/track?track=9', label: 'Spanish', language: 'es' }] },
  });
  try {
    await startPlayback(page);
    await page.waitForSelector('text=selected subs are unavailable');
    assert.equal(await page.locator('text=selected subs are unavailable').count(), 1);
    assert.equal(await page.$$eval('.player-caption-text', (nodes) => nodes.length), 0);
  } finally {
    await close();
  }
});

test('the episode control names the episode asked for while it loads, and its picker changes the episode in place', async () => {
  const { page, testbed, close } = await openPlayer({ path: ANIME.replace('episode_count=2', 'episode_count=3') });
  try {
    const control = await page.waitForSelector('.player-episode-control .player-selector-selected');
    assert.equal(await control.textContent(), 'ep 1');
    await startPlayback(page);
    await page.waitForFunction(() => document.querySelector('.player-episode-control .player-selector-selected').textContent === 'ep 1');
    await page.mouse.move(400, 300);
    await page.click('.player-episode-control .player-selector-selected');
    await page.waitForFunction(() => document.querySelectorAll('.player-episode-panel .episode-picker-btn').length === 3);
    await page.locator('.player-episode-panel .episode-picker-btn', { hasText: /^3$/ }).click();
    await page.waitForFunction(() => new URL(location.href).searchParams.get('episode') === '3');
    await page.waitForFunction(() => document.querySelector('.player-episode-control .player-selector-selected').textContent === 'ep 3');
    assert.deepEqual(infoRequests(testbed).map((url) => url.searchParams.get('episode')), ['1', '3']);
  } finally {
    await close();
  }
});

test('a fifth stale answer in a row is not reloaded again but ends in the error', async () => {
  // A fixed quality setting, so that no 4k fallback stands in for the error.
  const { page, testbed, close } = await openPlayer({ staleVariantRequests: 5, storage: { animePreferredQuality: '720p' } });
  try {
    const error = await page.waitForSelector('.video-loading.is-error .loading-status', { timeout: 30000 });
    assert.equal(await error.textContent(), 'playback was interrupted; please try again... /ᐠ - ˕ -マ');
    // The first load and four reloads, each with fresh stream information (a stale
    // subtitle file may ask for it once more).
    assert.equal(masters(testbed).length, 5);
    assert.ok(infoRequests(testbed).length >= 5);
    // Each load's level playlist is stale, and so is its audio playlist; the
    // page may read either first.
    const stale = (await STALE_409(page)).filter((detail) => STALE_PLAYLISTS.includes(detail)).length;
    assert.ok(stale >= 5, `${stale} stale answers`);
  } finally {
    await close();
  }
});

test('a seek made outside the player while it is paused still loads and reaches its position', async () => {
  // The end of an earlier seek may be delivered while this one is under way
  // (a stand-in event plays it here): it must not stop the loading this one needs.
  for (const earlierSeekEnds of [false, true]) {
    // Paused on its first frame, before the last segment has come, so that the
    // seek lands past everything buffered while loading is stopped.
    const { page, close } = await openPlayer({
      before: () => document.addEventListener('playing', (event) => {
        event.target.pause();
        window.pausedOnFirstFrame = true;
      }, { capture: true, once: true }),
    });
    await page.route((url) => url.searchParams.get('resource') === '2', async (route) => {
      await new Promise((resolve) => { setTimeout(resolve, 1500); });
      await route.fallback();
    });
    await page.reload();
    try {
      // The element is paused with data before the player first starts it too:
      // only the pause on the first frame, taken by the player as the viewer's,
      // is the state this test is about.
      await page.waitForFunction(() => window.pausedOnFirstFrame && document.querySelector('video').paused
        && document.querySelector('video').readyState >= 2 && !window.__nalvoPlayer.playWanted());
      const buffered = await video(page, () => document.querySelector('video').buffered.end(0));
      assert.ok(buffered < 4.6, `buffered to ${buffered}`);
      await page.evaluate((ends) => {
        const element = document.querySelector('video');
        if (ends) element.addEventListener('seeking', () => element.dispatchEvent(new Event('seeked')), { once: true });
        element.currentTime = 4.6;
      }, earlierSeekEnds);
      await page.waitForFunction(() => !document.querySelector('video').seeking, undefined, { timeout: 15000 });
      assert.equal(await video(page, () => document.querySelector('video').currentTime), 4.6);
      assert.equal(await video(page, () => document.querySelector('video').paused), true);
    } finally {
      await close();
    }
  }
});
