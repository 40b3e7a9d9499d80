import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createRecoveryPolicy, GIVE_UP, OUTAGE_RETRIES } from '../../src/player/recoveryPolicy.js';

// Runs `steps` against a fresh policy: a fault (an object with `kind`), or
// one of 'retried' (the retry ahead was made), ['progressed', stream],
// ['playhead', seconds]. Returns what each fault got, as `act` or
// `act:message` for a give-up (with `+4k` where the 4k fallback comes first).
function run(steps) {
  const policy = createRecoveryPolicy();
  const acts = [];
  for (const step of steps) {
    if (step === 'retried') policy.retried();
    else if (Array.isArray(step) && step[0] === 'progressed') policy.progressed(step[1]);
    else if (Array.isArray(step) && step[0] === 'playhead') policy.playheadAt(step[1]);
    else {
      const { act, message, fallback } = policy.decide(step);
      acts.push(act === 'giveUp' ? `giveUp:${message}${fallback ? '+4k' : ''}` : act);
    }
  }
  return acts;
}

const video = (outage = false, at = 2) => ({ kind: 'load', stream: 'main', outage, at });
const audio = (outage = false, at = 2) => ({ kind: 'load', stream: 'audio', outage, at });

test('each fault gets its bounded step, and what is left when it comes again', () => {
  const rows = [
    ['a refusal for an earlier secret', [{ kind: 'secret' }], ['giveUp:restarted']],
    ['codecs hls.js cannot play, the element can', [{ kind: 'codec', native: true }], ['playNatively']],
    ['codecs nothing here can play', [{ kind: 'codec', native: false }], ['giveUp:unsupported+4k']],
    ['a master refused', [{ kind: 'manifest', outage: false }], ['giveUp:unavailable+4k']],
    ['a segment refused, retried once', [video(), 'retried', video()], ['retryLoad', 'giveUp:interrupted+4k']],
    ['a second fault while the retry is ahead waits for it', [video(), audio()], ['retryLoad', 'wait']],
    ['a media error recovered once', [{ kind: 'media' }, { kind: 'media' }], ['recoverMedia', 'giveUp:interrupted+4k']],
    ['the element under hls.js shares that recovery', [{ kind: 'media' }, { kind: 'element', code: 3, native: false }],
      ['recoverMedia', 'giveUp:interrupted+4k']],
    ['the element playing the stream itself reloads once', [{ kind: 'element', code: 3, native: true }, 'retried',
      { kind: 'element', code: 3, native: true }], ['reloadNative', 'giveUp:interrupted+4k']],
    ['an element error no reload mends', [{ kind: 'element', code: 1, native: true }], ['giveUp:interrupted+4k']],
    ['anything else', [{ kind: 'other' }], ['giveUp:interrupted+4k']],
  ];
  for (const [name, steps, expected] of rows) assert.deepEqual(run(steps), expected, name);
});

test('a segment that keeps failing is not given its retry back by the other stream loading', () => {
  // The audio loads on while the video segment keeps failing: no progress
  // of the video's, nor of the playhead's.
  assert.deepEqual(run([video(), 'retried', ['progressed', 'audio'], ['playhead', 2.01], video()]),
    ['retryLoad', 'giveUp:interrupted+4k']);
  // Progress of its own stream, or the playhead well past where it failed,
  // gives the retry back.
  assert.deepEqual(run([video(), 'retried', ['progressed', 'main'], video()]), ['retryLoad', 'retryLoad']);
  assert.deepEqual(run([video(false, 2), 'retried', ['playhead', 3.5], video(false, 6)]), ['retryLoad', 'retryLoad']);
});

test('an outage is retried with a growing back-off, bounded, and over once the stream that stopped moves again', () => {
  const policy = createRecoveryPolicy();
  const delays = [];
  for (let i = 0; i < OUTAGE_RETRIES; i++) {
    const step = policy.decide(video(true));
    assert.equal(step.act, 'outageRetry');
    delays.push(step.delayMs);
    // The other stream fails in the same round: the retry ahead covers it.
    assert.equal(policy.decide(audio(true)).act, 'wait');
    // The audio moving again neither ends the outage nor resets the video's count.
    assert.equal(policy.progressed('audio'), false);
    policy.retried();
  }
  assert.deepEqual(delays, [1000, 2000, 4000, 8000, 15000, 15000]);
  assert.deepEqual(policy.decide(video(true)), { act: 'giveUp', message: GIVE_UP.interrupted, fallback: false });

  // Whichever stream fails first in a round, the rounds are counted once.
  const either = createRecoveryPolicy();
  const attempts = [];
  for (let i = 0; i < OUTAGE_RETRIES; i++) {
    const step = either.decide(i % 2 ? audio(true) : video(true));
    attempts.push(step.attempt);
    either.retried();
  }
  assert.deepEqual(attempts, [1, 2, 3, 4, 5, 6]);
  assert.equal(either.decide(audio(true)).act, 'giveUp');

  const back = createRecoveryPolicy();
  back.decide(video(true));
  back.retried();
  assert.equal(back.retryingOutage, true);
  assert.equal(back.progressed('main'), true, 'the video moves again: the outage is over');
  assert.equal(back.retryingOutage, false);
  assert.equal(back.decide(video(true)).delayMs, 1000, 'a later outage starts its back-off over');

  // The master playlist: the 4k fallback first, then the retries; once
  // spent, the provider is unavailable.
  const master = createRecoveryPolicy();
  const first = master.decide({ kind: 'manifest', outage: true });
  assert.deepEqual([first.act, first.manifest, first.fallback], ['outageRetry', true, true]);
  for (let i = 1; i < OUTAGE_RETRIES; i++) {
    master.retried();
    master.decide({ kind: 'manifest', outage: true });
  }
  master.retried();
  assert.deepEqual(master.decide({ kind: 'manifest', outage: true }), { act: 'giveUp', message: GIVE_UP.unavailable, fallback: true });
});
