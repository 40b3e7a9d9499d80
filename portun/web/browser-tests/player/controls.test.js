import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPlayer, reachTime, startPlayback, video } from '../support/playerPage.js';

const isFocused = (page, selector) => page.evaluate((s) => document.activeElement === document.querySelector(s), selector);
// Tab from wherever the focus is until it reaches `selector`.
const tabTo = async (page, selector) => {
  for (let i = 0; i < 30 && !(await isFocused(page, selector)); i += 1) await page.keyboard.press('Tab');
  assert.equal(await isFocused(page, selector), true, selector);
};
const controlsHidden = (page) => page.evaluate(() => document.querySelector('.player-controls').classList.contains('is-hidden'));

test('the controls hide after 3 s without input while playing, and come back on pointer or key', async () => {
  const { page, close } = await openPlayer({ clock: true });
  try {
    await startPlayback(page);
    await reachTime(page, 0.2);
    // Slowly, so that the 6 s fixture does not end while the timer is being driven.
    await page.evaluate(() => { document.querySelector('video').playbackRate = 0.25; });
    await page.mouse.move(600, 300);
    await page.mouse.move(620, 310);
    // The page clock also runs on by itself: the check before 3 s leaves room for a slow machine.
    await page.clock.runFor(1000);
    assert.equal(await controlsHidden(page), false);
    await page.clock.runFor(2100);
    assert.equal(await controlsHidden(page), true);
    assert.equal(await page.evaluate(() => document.querySelector('.video-container').classList.contains('hide-cursor')), true);

    // Pointer movement shows them again, and the countdown starts over.
    await page.mouse.move(500, 250);
    await page.clock.runFor(100);
    assert.equal(await controlsHidden(page), false);
    await page.clock.runFor(3100);
    assert.equal(await controlsHidden(page), true);

    // So does a key of the player.
    await page.keyboard.press('ArrowUp');
    await page.clock.runFor(100);
    assert.equal(await controlsHidden(page), false);
    await page.clock.runFor(3100);
    assert.equal(await controlsHidden(page), true);

    // With a menu open they stay; closing it starts the countdown again.
    await page.mouse.move(500, 260);
    await page.click('.player-quality-selector .player-selector-selected');
    await page.clock.runFor(6000);
    assert.equal(await controlsHidden(page), false);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.menuTrigger), 'quality');
    // Focus on a control keeps them too.
    await page.clock.runFor(6000);
    assert.equal(await controlsHidden(page), false);
    await page.evaluate(() => document.activeElement.blur());
    await page.mouse.move(510, 260);
    await page.clock.runFor(3200);
    assert.equal(await controlsHidden(page), true);

    // Paused, they stay.
    await page.keyboard.press('k');
    await page.waitForFunction(() => document.querySelector('video').paused);
    await page.clock.runFor(6000);
    assert.equal(await controlsHidden(page), false);
  } finally {
    await close();
  }
});

test('a player opened and left alone hides its controls and the pointer 3 s after playback starts', async () => {
  const { page, close } = await openPlayer({ clock: true });
  try {
    // No pointer and no key: the page starts playback by itself.
    await page.waitForFunction(() => !document.querySelector('video').paused);
    await reachTime(page, 0.2);
    await page.evaluate(() => { document.querySelector('video').playbackRate = 0.25; });
    await page.clock.runFor(3100);
    assert.equal(await controlsHidden(page), true);
    assert.equal(await page.evaluate(() => document.querySelector('.video-container').classList.contains('hide-cursor')), true);
  } finally {
    await close();
  }
});

// Records what the page asks of the audio graph: the boost gain's targets and
// where the video's source node is connected.
const watchAudioGraph = () => {
  window.__audioGraph = { targets: [], routes: [] };
  const setTarget = AudioParam.prototype.setTargetAtTime;
  AudioParam.prototype.setTargetAtTime = function record(value, when, constant) {
    window.__audioGraph.targets.push([value, constant]);
    return setTarget.call(this, value, when, constant);
  };
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function record(target, ...rest) {
    if (this instanceof MediaElementAudioSourceNode) window.__audioGraph.routes.push(target.constructor.name);
    return connect.call(this, target, ...rest);
  };
};
const volumeState = (page) => page.evaluate(() => {
  const slider = document.querySelector('.player-volume-slider');
  return {
    text: slider.getAttribute('aria-valuetext'),
    slider: slider.value,
    max: slider.max,
    volume: document.querySelector('video').volume,
    boosted: document.querySelector('.player-volume').classList.contains('is-boosted'),
    label: document.querySelector('.player-volume-boost')?.textContent ?? null,
    stored: localStorage.getItem('nalvo-anime-volume'),
  };
});

test('the volume slider\'s right end is 300 %: the audio graph boosts, the level is stored when the drag ends', async () => {
  const { page, close } = await openPlayer({ before: watchAudioGraph });
  try {
    await startPlayback(page);
    assert.deepEqual(await volumeState(page), {
      text: '100%', slider: '100', max: '200', volume: 1, boosted: false, label: null, stored: null,
    });
    const box = await page.locator('.player-volume-slider').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width + 20, box.y + box.height / 2, { steps: 4 });
    // Not stored while the slider moves.
    assert.equal((await volumeState(page)).stored, null);
    await page.mouse.up();
    assert.deepEqual(await volumeState(page), {
      text: '300%', slider: '200', max: '200', volume: 1, boosted: true, label: '300%', stored: '300',
    });
    // The video now feeds the gain (x3) in front of the limiter instead of the output.
    await page.waitForFunction(() => window.__audioGraph.targets.some(([value]) => value === 3));
    const graph = await page.evaluate(() => window.__audioGraph);
    assert.deepEqual(graph.targets.at(-1), [3, 0.015]);
    assert.equal(graph.routes.at(-1), 'GainNode');

    // 300 % is the top: a key step stays there.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('ArrowUp');
    assert.equal((await volumeState(page)).text, '300%');

    // Back to 100 % and below, the video plays straight to the output again.
    await page.keyboard.press('ArrowDown');
    assert.equal((await volumeState(page)).stored, '295');
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2, { steps: 2 });
    await page.mouse.up();
    const lowered = await volumeState(page);
    assert.equal(lowered.boosted, false);
    assert.ok(Number(lowered.stored) < 100, lowered.stored);
    assert.equal(await page.evaluate(() => window.__audioGraph.routes.at(-1)), 'AudioDestinationNode');
  } finally {
    await close();
  }
});

test('the stored volume is read within the range the platform allows', async () => {
  const withoutWebAudio = () => {
    Object.defineProperty(window, 'AudioContext', { value: undefined, configurable: true });
    Object.defineProperty(window, 'webkitAudioContext', { value: undefined, configurable: true });
  };
  const rows = [
    // [boost available, stored, shown, slider, slider range, element volume, boosted]
    [true, '300', '300%', '200', '200', 1, true],
    [true, '150', '150%', '125', '200', 1, true],
    [true, '80', '80%', '80', '200', 0.8, false],
    [true, '999', '300%', '200', '200', 1, true],
    [true, 'loud', '100%', '100', '200', 1, false],
    [false, '250', '100%', '100', '100', 1, false],
    [false, '40', '40%', '40', '100', 0.4, false],
  ];
  for (const [boost, stored, text, slider, max, volume, boosted] of rows) {
    const { page, close } = await openPlayer({
      storage: { 'nalvo-anime-volume': stored }, before: boost ? watchAudioGraph : withoutWebAudio,
    });
    try {
      await page.waitForSelector('.player-volume-slider');
      const state = await volumeState(page);
      assert.deepEqual({ text: state.text, slider: state.slider, max: state.max, volume: state.volume, boosted: state.boosted },
        { text, slider, max, volume, boosted }, `${boost ? 'boost' : 'no boost'}, stored ${stored}`);
      if (boosted) {
        // The booster starts with the stored level once a key or pointer lets the audio context run.
        await page.keyboard.press('Shift');
        await page.waitForFunction((factor) => window.__audioGraph.targets.some(([value]) => value === factor), Number(text.slice(0, -1)) / 100);
        assert.equal(await page.evaluate(() => window.__audioGraph.routes.at(-1)), 'GainNode');
      }
      if (!boost) {
        // Without boost 100 % is the top.
        await page.keyboard.press('ArrowUp');
        assert.equal(await page.evaluate(() => localStorage.getItem('nalvo-anime-volume')), stored === '40' ? '45' : '100');
      }
    } finally {
      await close();
    }
  }
});

test('keyboard: arrows seek 5 s and step the volume, < and > set the speed, c toggles captions, space plays', async () => {
  const { page, close } = await openPlayer();
  try {
    await startPlayback(page);
    await page.waitForSelector('.player-caption-stack .player-caption-text');
    await page.evaluate(() => document.activeElement?.blur());
    const at = (t) => page.waitForFunction((target) => {
      const element = document.querySelector('video');
      return !element.seeking && Math.abs(element.currentTime - target) < 0.05;
    }, t);
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.querySelector('video').paused);

    // Seeking: digits, then the arrows of the page and of the focused seek bar (handled once).
    const rows = [['1', 0.6], ['ArrowRight', 5.6], ['ArrowLeft', 0.6]];
    for (const [key, target] of rows) {
      await page.keyboard.press(key);
      await at(target);
    }
    await page.focus('.seek-bar');
    await page.keyboard.press('ArrowRight');
    await at(5.6);
    await page.keyboard.press('Home');
    await at(0);
    await page.evaluate(() => document.activeElement.blur());

    // Volume in 5 % steps, each stored.
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => localStorage.getItem('nalvo-anime-volume')), '95');
    assert.equal(await video(page, () => document.querySelector('video').volume), 0.95);
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => localStorage.getItem('nalvo-anime-volume')), '100');

    // Speed between 0.5 and 2 in quarter steps, shown beside the time while it is not 1.
    const speeds = [];
    for (const key of ['>', '>', '>', '>', '>', '<', '<', '<', '<', '<', '<', '<']) {
      await page.keyboard.press(key);
      const rate = await video(page, () => document.querySelector('video').playbackRate);
      speeds.push(rate);
      await page.waitForFunction((shown) => (document.querySelector('.player-speed')?.textContent ?? null) === shown,
        rate === 1 ? null : `${rate}×`);
    }
    assert.deepEqual(speeds, [1.25, 1.5, 1.75, 2, 2, 1.75, 1.5, 1.25, 1, 0.75, 0.5, 0.5]);

    // Captions off and on again, each time remembered.
    await page.keyboard.press('c');
    await page.waitForFunction(() => !document.querySelector('.player-caption-text'));
    assert.equal(await page.evaluate(() => localStorage.getItem('nalvo-anime-subtitle')), 'off');
    assert.equal(await page.getAttribute('button[aria-label="subtitles"]', 'class'), 'player-btn player-btn-cc is-off');
    await page.keyboard.press('c');
    await page.waitForSelector('.player-caption-stack .player-caption-text');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('nalvo-anime-subtitle')).label), 'english');

    await page.keyboard.press(' ');
    await page.waitForFunction(() => !document.querySelector('video').paused);
  } finally {
    await close();
  }
});

test('after a click on the control bar the keys still drive the player and the controls still hide', async () => {
  const { page, close } = await openPlayer({ clock: true });
  try {
    await startPlayback(page);
    await reachTime(page, 0.2);
    await page.evaluate(() => { document.querySelector('video').playbackRate = 0.25; });
    await page.mouse.move(600, 300);
    await page.click('button[aria-label="mute"]');
    assert.equal(await video(page, () => document.querySelector('video').muted), true);
    // Space pauses rather than pressing the button again.
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.querySelector('video').paused);
    assert.equal(await video(page, () => document.querySelector('video').muted), true);
    await page.keyboard.press('k');
    await page.waitForFunction(() => !document.querySelector('video').paused);
    await page.keyboard.press('m');
    assert.equal(await video(page, () => document.querySelector('video').muted), false);
    const volume = await video(page, () => document.querySelector('video').volume);
    await page.keyboard.press('ArrowDown');
    assert.ok(await video(page, () => document.querySelector('video').volume) < volume);
    // The focus a click left behind does not hold the controls.
    await page.clock.runFor(3200);
    assert.equal(await controlsHidden(page), true);

    // Pressed, the seek bar seeks, and the keys still go to the player.
    await page.mouse.move(600, 300);
    const bar = await page.$('.seek-bar');
    const box = await bar.boundingBox();
    await page.mouse.click(box.x + box.width * 0.1, box.y + box.height / 2);
    await page.keyboard.press('m');
    assert.equal(await video(page, () => document.querySelector('video').muted), true);
    await page.clock.runFor(3200);
    assert.equal(await controlsHidden(page), true);
  } finally {
    await close();
  }
});

test('Space, K and M play, pause and mute while the seek bar or the volume slider has the keyboard focus', async () => {
  const { page, close } = await openPlayer();
  try {
    await startPlayback(page);
    await page.waitForFunction(() => document.querySelector('.seek-bar').getAttribute('aria-disabled') === null);
    const state = () => video(page, () => ({ paused: document.querySelector('video').paused, muted: document.querySelector('video').muted }));
    for (const selector of ['.seek-bar', '.player-volume-slider']) {
      await tabTo(page, selector);
      await page.keyboard.press('k');
      await page.waitForFunction(() => document.querySelector('video').paused);
      await page.keyboard.press('m');
      assert.deepEqual(await state(), { paused: true, muted: true }, selector);
      await page.keyboard.press(' ');
      await page.waitForFunction(() => !document.querySelector('video').paused);
      await page.keyboard.press('m');
      assert.deepEqual(await state(), { paused: false, muted: false }, selector);
    }
    // The slider's own arrows stay its own: one step of the slider, not the page's 5 %.
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => document.querySelector('.player-volume-slider').getAttribute('aria-valuetext') === '99%');
  } finally {
    await close();
  }
});

// A slider pressed with the pointer keeps the focus, and its arrows with it:
// the volume slider's left and right once sought the video instead.
test('a focused slider keeps its four arrows, after a click as after Tab: the volume slider never seeks, the seek bar never sets the volume', async () => {
  const { page, close } = await openPlayer();
  try {
    await startPlayback(page);
    await page.waitForFunction(() => document.querySelector('.seek-bar').getAttribute('aria-disabled') === null);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('k');
    await page.waitForFunction(() => document.querySelector('video').paused);
    const state = () => page.evaluate(() => ({
      time: document.querySelector('video').currentTime,
      pendingSeek: window.__nalvoPlayer.course.pending,
      slider: Number(document.querySelector('.player-volume-slider').value),
      volume: document.querySelector('video').volume,
    }));
    const settled = () => page.waitForFunction(() => !document.querySelector('video').seeking);
    const focusBy = {
      click: () => page.click('.player-volume-slider'),
      tab: async () => {
        await page.evaluate(() => document.activeElement?.blur());
        await tabTo(page, '.player-volume-slider');
      },
    };
    for (const [how, focus] of Object.entries(focusBy)) {
      await focus();
      assert.equal(await isFocused(page, '.player-volume-slider'), true, how);
      await settled();
      let before = await state();
      for (const [key, step] of [['ArrowLeft', -1], ['ArrowRight', 1], ['ArrowDown', -1], ['ArrowUp', 1], ['ArrowLeft', -1]]) {
        await page.keyboard.press(key);
        const after = await state();
        assert.deepEqual({ time: after.time, pendingSeek: after.pendingSeek }, { time: before.time, pendingSeek: before.pendingSeek },
          `${key} after ${how} sought`);
        assert.equal(after.slider, before.slider + step, `${key} after ${how} moved the slider`);
        before = after;
      }
    }

    // The seek bar, pressed, seeks by its arrows, up and down included, and leaves the volume alone.
    const { volume } = await state();
    const box = await page.locator('.seek-bar').boundingBox();
    await page.mouse.click(box.x + box.width * 0.1, box.y + box.height / 2);
    assert.equal(await isFocused(page, '.seek-bar'), true);
    const at = (t) => page.waitForFunction((target) => {
      const element = document.querySelector('video');
      return !element.seeking && Math.abs(element.currentTime - target) < 0.05;
    }, t);
    await at(0.6);
    for (const [key, target] of [['ArrowUp', 5.6], ['ArrowDown', 0.6], ['ArrowRight', 5.6], ['ArrowLeft', 0.6]]) {
      await page.keyboard.press(key);
      await at(target);
      assert.equal((await state()).volume, volume, key);
    }
  } finally {
    await close();
  }
});

const ringOnSeekBar = (page) => page.evaluate(() => getComputedStyle(document.querySelector('.seek-bar')).outlineStyle !== 'none');

test('a click on the seek bar leaves no focus ring on it; the keyboard\'s focus shows one, in TV mode too', async () => {
  for (const storage of [{}, { 'nalvo:tv': '1' }]) {
    const mode = storage['nalvo:tv'] ? 'tv' : 'desktop';
    const { page, close } = await openPlayer({ storage });
    try {
      await page.waitForFunction(() => document.querySelector('.seek-bar').getAttribute('aria-disabled') === null);
      const box = await page.locator('.seek-bar').boundingBox();
      await page.mouse.click(box.x + box.width * 0.2, box.y + box.height / 2);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains('seek-bar')), true, mode);
      assert.equal(await ringOnSeekBar(page), false, mode);
      await page.evaluate(() => document.activeElement.blur());
      await tabTo(page, '.seek-bar');
      assert.equal(await ringOnSeekBar(page), true, mode);
    } finally {
      await close();
    }
  }
});

test('a toast stands clear of the control bar', async () => {
  const { page, close } = await openPlayer();
  try {
    await page.waitForSelector('.player-quality-selector');
    await page.evaluate(() => window.showToast('info', 'a notice'));
    await page.waitForSelector('.toast');
    // Where it comes to rest, once its entrance has run.
    await page.waitForFunction(() => document.querySelector('.toast').getAnimations().length === 0);
    const [toast, bar] = await page.evaluate(() => ['.toast', '.seek-bar'].map((selector) => {
      const { top, bottom } = document.querySelector(selector).getBoundingClientRect();
      return { top, bottom };
    }));
    assert.ok(toast.bottom <= bar.top, `the toast ends at ${toast.bottom}px, the controls begin at ${bar.top}px`);
  } finally {
    await close();
  }
});
