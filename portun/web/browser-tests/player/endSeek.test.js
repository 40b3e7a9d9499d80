import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPlayer, reachTime, startPlayback } from '../support/playerPage.js';

// WebKitGTK's media pipeline (the program's window) as chromium cannot show
// it: sought while it plays past its last buffered frame, it at times reports
// position 0 with its end of stream and rewinds to the start, and plays on
// from there. `mode` "past the last frame" does so for every such seek;
// "the first seek to the end" for the first seek into the end slack,
// wherever it lands, as a pipeline that rewinds anyway. Every position the
// element reports is kept, with the number of rewinds.
function webkitPipeline(mode) {
  const property = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
  const lastEnd = (element) => (element.buffered.length ? element.buffered.end(element.buffered.length - 1) : 0);
  window.__rewinds = 0;
  window.__positions = [];
  Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
    configurable: true,
    get() {
      return property.get.call(this);
    },
    set(value) {
      const rewinds = mode === 'past the last frame'
        ? !this.paused && value >= lastEnd(this) - 0.04
        : window.__rewinds === 0 && value >= this.duration - 1.5;
      if (rewinds) window.__rewinds += 1;
      property.set.call(this, rewinds ? 0 : value);
    },
  });
  for (const name of ['seeking', 'seeked', 'timeupdate', 'ended']) {
    document.addEventListener(name, (event) => window.__positions.push(event.target.currentTime), true);
  }
}
const pipeline = (mode) => `(${webkitPipeline})(${JSON.stringify(mode)})`;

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
    const { page, close } = await openPlayer({ before: pipeline('past the last frame') });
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
  const { page, close } = await openPlayer({ before: pipeline('the first seek to the end') });
  try {
    await startPlayback(page);
    await sendToEnd(page, press('ArrowRight'), 'rewound once', { rewound: true });
    assert.equal(await page.evaluate(() => window.__rewinds), 1);
  } finally {
    await close();
  }
});
