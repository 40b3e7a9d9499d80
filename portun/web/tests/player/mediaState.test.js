import assert from 'node:assert/strict';
import { test } from 'node:test';
import { deriveMediaState, INITIAL_HINTS } from '../../src/player/mediaState.js';

const element = (state) => ({
  readyState: 4, currentTime: 90, duration: 180, paused: false, seeking: false, ended: false, volume: 1, muted: false,
  playbackRate: 1, videoWidth: 320, videoHeight: 180, networkState: 2, ...state,
});

// WebKitGTK's element pauses itself while it seeks where it has no data,
// and plays on once the seek is done: the controls, and the play key that
// reads them, show what the viewer asked for.
test('the episode shows paused as the viewer has it, whatever the element does by itself during a seek', () => {
  const hints = { ...INITIAL_HINTS, sourceReady: true, buffering: false };
  const rows = [
    // name, element, the viewer wants it playing, shown paused, status
    ['playing', {}, true, false, 'playing'],
    ['paused by the viewer', { paused: true }, false, true, 'paused'],
    ['paused by itself while it seeks, wanted playing', { paused: true, seeking: true, readyState: 1 }, true, false, 'playing'],
    ['seeking, paused, the viewer paused it', { paused: true, seeking: true, readyState: 1 }, false, true, 'paused'],
    ['paused, not seeking, wanted playing (the first frame still to come)', { paused: true }, true, true, 'paused'],
  ];
  for (const [name, state, wantsPlay, paused, status] of rows) {
    const media = deriveMediaState(element(state), hints, { wantsPlay });
    assert.deepEqual([media.paused, media.status], [paused, status], name);
  }
});

test('the message is what the player said as it gave up, and no hint says otherwise', () => {
  const hints = { ...INITIAL_HINTS, sourceReady: true, buffering: false, error: 'a hint of old' };
  assert.deepEqual(deriveMediaState(element({}), hints).error, '');
  const failed = deriveMediaState(element({ paused: true }), hints, { message: 'playback was interrupted' });
  assert.deepEqual([failed.error, failed.status, failed.retrying], ['playback was interrupted', 'error', false]);
});
