import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPlayer, reachTime, startPlayback } from '../support/playerPage.js';

// WebKitGTK's media pipeline (the program's window) as chromium cannot show
// it. Sought while it plays to its last frame or past it, it at times takes
// its end of stream for position 0, ignores that end and goes back to the
// start. `rewinds` says which seeks do so:
// - "past the last frame": every seek past the last buffered frame while
//   playing, at once, playing on from the start;
// - "the first seek to the end": the first seek into the end slack, wherever
//   it lands and whether or not the element plays, at once (a pipeline that
//   rewinds anyway);
// - "the last frame while playing": every seek to the last buffered frame
//   while playing, at once;
// - "after landing while playing": the same seeks land there first, and the
//   element goes back to the start a moment after its "seeked";
// - "after landing, once": the first seek to the last frame, whether or not
//   the element plays, goes back to the start a moment after its "seeked".
// With `pauseDuringSeek`, a pause asked for while a playing element seeks
// does not hold: the element says "pause", then "play", and plays on, as
// WebKitGTK's element does when the pipeline finishes that seek playing.
// Every position the element reports is kept, with the number of rewinds.
function webkitPipeline({ rewinds, pauseDuringSeek = false }) {
  const property = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
  const { pause, play } = HTMLMediaElement.prototype;
  const lastEnd = (element) => (element.buffered.length ? element.buffered.end(element.buffered.length - 1) : 0);
  const atLastFrame = (element, value) => value >= lastEnd(element) - 0.25;
  const rewindsAtOnce = {
    'past the last frame': (element, value) => !element.paused && value >= lastEnd(element) - 0.04,
    'the first seek to the end': (element, value) => window.__rewinds === 0 && value >= element.duration - 1.5,
    'the last frame while playing': (element, value) => !element.paused && atLastFrame(element, value),
  }[rewinds] ?? (() => false);
  let armed = false;
  const rewindsAfterLanding = {
    'after landing while playing': (element, value) => !element.paused && atLastFrame(element, value),
    'after landing, once': (element, value) => !armed && atLastFrame(element, value),
  }[rewinds] ?? (() => false);
  const rewind = (element) => {
    window.__rewinds += 1;
    property.set.call(element, 0);
  };
  window.__rewinds = 0;
  window.__positions = [];
  Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
    configurable: true,
    get() {
      return property.get.call(this);
    },
    set(value) {
      if (rewindsAtOnce(this, value)) {
        rewind(this);
        return;
      }
      if (rewindsAfterLanding(this, value)) {
        armed = true;
        this.addEventListener('seeked', () => setTimeout(() => rewind(this), 50), { once: true });
      }
      property.set.call(this, value);
    },
  });
  HTMLMediaElement.prototype.pause = function pauseUnlessSeeking() {
    const playing = !this.paused;
    pause.call(this);
    if (pauseDuringSeek && playing && this.seeking) play.call(this).catch(() => {});
  };
  for (const name of ['seeking', 'seeked', 'timeupdate', 'ended']) {
    document.addEventListener(name, (event) => window.__positions.push(event.target.currentTime), true);
  }
}
const pipeline = (options) => `(${webkitPipeline})(${JSON.stringify(options)})`;

const press = (...keys) => async (page) => {
  for (const key of keys) {
    await page.keyboard.press(key);
    await page.waitForTimeout(100);
  }
};
const pause = (then) => async (page) => {
  await page.keyboard.press('k');
  await page.waitForFunction(() => document.querySelector('video').paused);
  await then(page);
};
async function clickSeekBarEnd(page) {
  await page.mouse.move(400, 300);
  await page.waitForSelector('.player-controls:not(.is-hidden)');
  const box = await (await page.$('.seek-bar')).boundingBox();
  await page.mouse.click(box.x + box.width * 0.999, box.y + box.height / 2);
}

// Every time the time display shows from now on, in seconds.
function watchTimeDisplay() {
  const display = document.querySelector('.time-display');
  const seconds = () => {
    const [, minutes, rest] = /^(\d+):(\d\d) \//.exec(display.textContent) ?? [];
    return minutes === undefined ? null : Number(minutes) * 60 + Number(rest);
  };
  window.__shown = [seconds()];
  new MutationObserver(() => window.__shown.push(seconds())).observe(display, { childList: true, characterData: true, subtree: true });
}

// Sends the six-second episode to its end from past its first second: it
// ends there within a few seconds, never showing a position below where the
// keys found it, and a seek to the end once it has ended changes nothing.
// `rewound`: the element's own positions may go below it only to the start,
// where the pipeline rewound it, never on from there.
async function sendToEnd(page, send, name, { rewound = false } = {}) {
  await reachTime(page, 1);
  const from = await page.evaluate((watch) => {
    window.__positions = [];
    eval(`(${watch})()`);
    return document.querySelector('video').currentTime;
  }, watchTimeDisplay.toString());
  await send(page);
  await page.waitForSelector('.video-container[data-player-status="ended"]', { timeout: 5000 });
  await page.waitForSelector('.player-next-episode-card', { timeout: 5000 });
  const { positions, shown, at, duration } = await page.evaluate(() => {
    const video = document.querySelector('video');
    return { positions: window.__positions, shown: window.__shown, at: video.currentTime, duration: video.duration };
  });
  const below = positions.filter((seconds) => seconds < from && !(rewound && seconds === 0));
  assert.deepEqual(below, [], `${name}: the element went back from ${from} s`);
  // The display draws on time updates: its first reading may lag the element's.
  assert.ok(shown.every((seconds) => seconds !== null && seconds >= shown[0]), `${name}: the time display read ${shown}`);
  assert.ok(at >= duration - 1.5, `${name}: ended at ${at} s of ${duration} s`);

  await press('ArrowRight')(page);
  await page.waitForTimeout(500);
  assert.equal(await page.getAttribute('.video-container', 'data-player-status'), 'ended', `${name}: Right once ended`);
  assert.equal(await page.evaluate(() => document.querySelector('video').currentTime), at, `${name}: Right once ended`);
}

const WAYS = [
  ['Right five times', press(...Array(5).fill('ArrowRight'))],
  ['"l" twice', press('l', 'l')],
  ['a digit, then Right twice', press('9', 'ArrowRight', 'ArrowRight')],
  ['the seek bar clicked at its far right', clickSeekBarEnd],
  ['Right five times while paused', pause(press(...Array(5).fill('ArrowRight')))],
];

test('a seek to the end ends the episode there, never rewinding a pipeline that cannot seek past its last frame', async () => {
  for (const [name, send] of WAYS) {
    const { page, close } = await openPlayer({ before: pipeline({ rewinds: 'past the last frame' }) });
    try {
      await startPlayback(page);
      await sendToEnd(page, send, name);
      assert.equal(await page.evaluate(() => window.__rewinds), 0, `${name}: sought past the last frame`);
    } finally {
      await close();
    }
  }
});

test('a pipeline that rewinds anyway: the player seeks its end again and ends there, never playing on from the start', async () => {
  const { page, close } = await openPlayer({ before: pipeline({ rewinds: 'the first seek to the end' }) });
  try {
    await startPlayback(page);
    await sendToEnd(page, press('ArrowRight'), 'rewound once', { rewound: true });
    assert.equal(await page.evaluate(() => window.__rewinds), 1);
  } finally {
    await close();
  }
});

// Keys pressed within one task, as a viewer's quick presses reach a page
// that is busy: each comes while the seek of the one before is under way.
const atOnce = (...keys) => async (page) => {
  await page.evaluate((names) => {
    for (const key of names) document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  }, keys);
};
// A key held down: the first press, then the keyboard's repeats.
const held = (key, seconds) => async (page) => {
  await page.evaluate(async ([name, ms]) => {
    const started = performance.now();
    for (let repeat = false; performance.now() - started < ms; repeat = true) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: name, repeat, bubbles: true }));
      await new Promise((resolve) => setTimeout(resolve, 33));
    }
  }, [key, seconds * 1000]);
};
const then = (...steps) => async (page) => {
  for (const step of steps) await step(page);
};

// Chained seeks, the last of them to the end, each asked for while the one
// before is under way (5 sends the six-second episode to 3 s, 9 to 5.4 s).
const CHAINED = [
  ['5, then "l", at once', atOnce('5', 'l')],
  ['"l" twice at once', atOnce('l', 'l')],
  ['9, then "l" twice, at once', atOnce('9', 'l', 'l')],
  ['5, then Right twice, at once', atOnce('5', 'ArrowRight', 'ArrowRight')],
  ['Right held for a second', held('ArrowRight', 1)],
  ['5, then the seek bar clicked at its far right', then(atOnce('5'), clickSeekBarEnd)],
];

test('chained seeks to the end end the episode there on a pipeline that rewinds a seek to its last frame while it plays', async () => {
  for (const rewinds of ['the last frame while playing', 'after landing while playing']) {
    for (const [name, send] of CHAINED) {
      const way = `${name} (${rewinds})`;
      const { page, close } = await openPlayer({ before: pipeline({ rewinds, pauseDuringSeek: true }) });
      try {
        await startPlayback(page);
        await sendToEnd(page, send, way);
        assert.equal(await page.evaluate(() => window.__rewinds), 0, `${way}: sought to its last frame while playing`);
      } finally {
        await close();
      }
    }
  }
});

test('a rewind to the start after a seek to the end got there is undone: the episode ends at its end', async () => {
  for (const [name, send] of [['"l" once', press('l')], ...CHAINED.slice(0, 2)]) {
    const { page, close } = await openPlayer({ before: pipeline({ rewinds: 'after landing, once', pauseDuringSeek: true }) });
    try {
      await startPlayback(page);
      await reachTime(page, 1);
      await send(page);
      await page.waitForFunction(() => window.__rewinds === 1, null, { timeout: 5000 });
      const endedAtItsEnd = () => {
        const video = document.querySelector('video');
        return video.currentTime >= video.duration - 1.5
          && document.querySelector('.video-container').dataset.playerStatus === 'ended';
      };
      await page.waitForFunction(endedAtItsEnd, null, { timeout: 5000 });
      // And it stays there.
      await page.waitForTimeout(1000);
      const { at, duration, paused } = await page.evaluate(() => {
        const video = document.querySelector('video');
        return { at: video.currentTime, duration: video.duration, paused: video.paused };
      });
      assert.ok(await page.evaluate(endedAtItsEnd) && paused, `${name}: stands at ${at} s of ${duration} s, ${paused ? 'paused' : 'playing'}`);
      assert.ok(await page.$('.player-next-episode-card'), `${name}: no up-next card`);
    } finally {
      await close();
    }
  }
});

// Once the episode ended, a seek back is the viewer's: it lands where asked,
// the start included, and is not taken for the pipeline's rewind.
test('a seek back from the end lands where asked', async () => {
  for (const [name, key, by] of [['"j" (to the start)', 'j', -10], ['Left', 'ArrowLeft', -5]]) {
    const { page, close } = await openPlayer({ before: pipeline({ rewinds: 'after landing while playing', pauseDuringSeek: true }) });
    try {
      await startPlayback(page);
      await sendToEnd(page, atOnce('5', 'l'), name);
      const end = await page.evaluate(() => document.querySelector('video').currentTime);
      const target = Math.max(0, end + by);
      await press(key)(page);
      const near = (at) => Math.abs(document.querySelector('video').currentTime - at) < 0.3;
      await page.waitForFunction(near, target);
      await page.waitForTimeout(1000);
      const { at, status } = await page.evaluate(() => ({
        at: document.querySelector('video').currentTime,
        status: document.querySelector('.video-container').dataset.playerStatus,
      }));
      assert.ok(Math.abs(at - target) < 0.3, `${name}: at ${at} s, asked for ${target} s`);
      assert.notEqual(status, 'ended', `${name}: still ended`);
    } finally {
      await close();
    }
  }
});

// hls.js recovers from a media error by attaching the element anew, which
// starts it over at 0:00, paused on its first frame: once the episode ended
// at its end, that is no place the viewer asked for either.
test('an element attached anew after the episode ended at its end goes back to the end', async () => {
  const { page, close } = await openPlayer({ before: pipeline({ rewinds: 'after landing while playing', pauseDuringSeek: true }) });
  try {
    await startPlayback(page);
    await sendToEnd(page, atOnce('5', 'l'), 'before the recovery');
    await page.evaluate(() => window.__nalvoPlayer.state.source.hls.recoverMediaError());
    await page.waitForFunction(() => document.querySelector('video').readyState === 0 || document.querySelector('video').currentTime < 0.5);
    const endedAtItsEnd = () => {
      const video = document.querySelector('video');
      return video.currentTime >= video.duration - 1.5 && video.paused
        && document.querySelector('.video-container').dataset.playerStatus === 'ended';
    };
    await page.waitForFunction(endedAtItsEnd, null, { timeout: 5000 });
    await page.waitForTimeout(1000);
    assert.ok(await page.evaluate(endedAtItsEnd), 'left its end after the recovery');
  } finally {
    await close();
  }
});
