// The audio a title opens with again: the viewer's last choice, kept where it
// cannot override what the address asks for. The testbed's source has a
// Japanese and an English rendition, as a dual-audio source has.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ANIME, openPlayer, startPlayback } from '../support/playerPage.js';

const JAPANESE = JSON.stringify({ language: 'ja', label: 'japanese', role: 'main' });
const movie = (id) => `player.html?title=Testbed%20Movie&media_type=movie&tmdb_id=${id}&language=en`;

// The language of the rendition the player picked, once the source has both.
async function audioPicked(page) {
  await page.waitForFunction(() => window.__nalvoPlayer?.state.source?.hls?.audioTracks.length === 2
    && document.querySelector('video').readyState >= 2);
  return page.evaluate(() => {
    const { hls } = window.__nalvoPlayer.state.source;
    return hls.audioTracks[hls.audioTrack]?.lang;
  });
}

test("a movie opens again with the audio chosen for it, and another movie in its own language", async () => {
  const { page, close } = await openPlayer({ path: movie(603) });
  try {
    await startPlayback(page);
    assert.equal(await audioPicked(page), 'en');
    await page.mouse.move(400, 300);
    await page.click('.player-audio-selector .player-selector-selected');
    await page.click('.player-audio-options [role="option"]:has-text("japanese")');
    await page.waitForFunction(() => {
      const { hls } = window.__nalvoPlayer.state.source;
      return hls.audioTracks[hls.audioTrack]?.lang === 'ja';
    });

    await page.goto(new URL(movie(603), page.url()).href);
    await startPlayback(page);
    assert.equal(await audioPicked(page), 'ja');

    await page.goto(new URL(movie(604), page.url()).href);
    await startPlayback(page);
    assert.equal(await audioPicked(page), 'en');
  } finally {
    await close();
  }
});

test('an address that asks for the dub plays the English audio, though Japanese was the last choice', async () => {
  const { page, close } = await openPlayer({
    path: ANIME.replace('language=sub', 'language=dub'), storage: { 'nalvo-anime-audio': JAPANESE },
  });
  try {
    await startPlayback(page);
    assert.equal(await audioPicked(page), 'en');
    // The sub of the same title still plays the choice.
    await page.goto(new URL(ANIME, page.url()).href);
    await startPlayback(page);
    assert.equal(await audioPicked(page), 'ja');
  } finally {
    await close();
  }
});

// An animated film plays as anime. Japanese chosen from its audio menu while
// it plays the dub makes it the sub from then on: the address and the saved
// progress say sub, so a reopen does not bring the English back.
test('an anime film opens again with the Japanese audio chosen while it played the dub', async () => {
  const film = ANIME.replace('language=sub', 'language=dub').replace('episode_count=2', 'episode_count=1') + '&format=MOVIE';
  const { page, close } = await openPlayer({ path: film });
  try {
    await startPlayback(page);
    assert.equal(await audioPicked(page), 'en');
    await page.mouse.move(400, 300);
    await page.click('.player-audio-selector .player-selector-selected');
    await page.click('.player-audio-options [role="option"]:has-text("japanese")');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('language') === 'sub');
    await page.evaluate(() => document.querySelector('video').pause());
    // The progress saved on pausing names the sub.
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('nalvo-anime-progress') ?? '[]')[0]?.language === 'sub');

    await page.reload();
    await startPlayback(page);
    assert.equal(await audioPicked(page), 'ja');
  } finally {
    await close();
  }
});
