import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createRecoveryPolicy, faultOf, GIVE_UP, isOutage } from '../../src/player/recoveryPolicy.js';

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

// The back-off of one series, in seconds: a changed constant changes what
// the viewer waits before the message.
const SERIES_S = [1, 2, 4, 8, 15, 15];
const seconds = (ms) => ms / 1000;

test('an outage is retried with a growing back-off, bounded, and over once the stream that stopped moves again', () => {
  const policy = createRecoveryPolicy();
  const delays = [];
  for (let i = 0; i < SERIES_S.length; i++) {
    const step = policy.decide(video(true));
    assert.equal(step.act, 'outageRetry');
    assert.equal(step.fallback, false, 'a stream\'s outage keeps the source');
    delays.push(seconds(step.delayMs));
    // The other stream fails in the same round: the retry ahead covers it.
    assert.equal(policy.decide(audio(true)).act, 'wait');
    // The audio moving again neither ends the outage nor resets the video's count.
    assert.equal(policy.progressed('audio'), false);
    policy.retried();
  }
  assert.deepEqual(delays, SERIES_S);
  assert.deepEqual(policy.decide(video(true)), { act: 'giveUp', message: GIVE_UP.interrupted, fallback: false });

  // Whichever stream fails first in a round, the rounds are counted once.
  const either = createRecoveryPolicy();
  const attempts = [];
  for (let i = 0; i < SERIES_S.length; i++) {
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
  assert.equal(seconds(back.decide(video(true)).delayMs), 1, 'a later outage starts its back-off over');
});

test('a master that does not answer: the 4k fallback at once, then one series, then "unavailable" within a minute', () => {
  const master = createRecoveryPolicy();
  const steps = [];
  for (let i = 0; i < 10; i++) {
    const step = master.decide({ kind: 'manifest', outage: true });
    steps.push(step);
    if (step.act === 'giveUp') break;
    master.retried();
  }
  const [first, ...rest] = steps;
  assert.deepEqual([first.act, first.manifest, first.fallback], ['outageRetry', true, true], 'the fallback first');
  // Where no source without 4k is left, that first step is the first retry.
  assert.deepEqual(steps.filter((s) => s.act === 'outageRetry').map((s) => seconds(s.delayMs)), SERIES_S);
  assert.ok(rest.slice(0, -1).every((s) => s.fallback === false), 'the fallback is offered once');
  assert.deepEqual(steps.at(-1), { act: 'giveUp', message: GIVE_UP.unavailable, fallback: false });
  const waited = SERIES_S.reduce((sum, s) => sum + s, 0);
  assert.ok(waited <= 45, `${waited} s of back-off leaves time for the loads themselves within a minute`);
});

test('an outage whose retries are spent is retried on behind the media the element holds, and said once it runs out', () => {
  const policy = createRecoveryPolicy();
  for (let i = 0; i < SERIES_S.length; i++) {
    policy.decide(video(true));
    // Nothing held while the series runs: each retry is still made.
    assert.equal(policy.decide({ kind: 'starved' }).act, 'wait', `retry ${i + 1} is ahead`);
    policy.retried();
  }
  // Still playing what it holds: the retries go on, at the longest delay.
  const behind = policy.decide({ ...video(true), held: true });
  assert.deepEqual([behind.act, seconds(behind.delayMs)], ['outageRetry', 15]);
  policy.retried();
  assert.equal(policy.decide({ ...video(true), held: true }).act, 'outageRetry');
  policy.retried();
  assert.deepEqual(policy.decide({ kind: 'starved' }), { act: 'giveUp', message: GIVE_UP.interrupted, fallback: false });
  assert.equal(policy.decide(video(true)).act, 'wait', 'given up, the source is done with');

  // The provider back before the held media ran out: nothing to say.
  const back = createRecoveryPolicy();
  for (let i = 0; i < SERIES_S.length; i++) {
    back.decide(video(true));
    back.retried();
  }
  back.decide({ ...video(true), held: true });
  back.retried();
  assert.equal(back.progressed('main'), true);
  assert.equal(back.decide({ kind: 'starved' }).act, 'wait');
  // Starved before any outage: nothing to say either.
  assert.equal(createRecoveryPolicy().decide({ kind: 'starved' }).act, 'wait');
});

test('the other retries and the playhead\'s progress, in seconds', () => {
  const policy = createRecoveryPolicy();
  assert.equal(seconds(policy.decide(video(false, 10)).delayMs), 0.5, 'a refused load is retried half a second later');
  policy.retried();
  policy.playheadAt(10.9);
  assert.equal(policy.decide(video(false, 10)).act, 'giveUp', 'under a second past where it failed is no progress');
  const moved = createRecoveryPolicy();
  moved.decide(video(false, 10));
  moved.retried();
  moved.playheadAt(11);
  assert.equal(moved.decide(video(false, 14)).act, 'retryLoad', 'a second past it is');
  assert.equal(seconds(createRecoveryPolicy().decide({ kind: 'element', code: 2, native: true }).delayMs), 2);
});

test('hls.js\'s fatal errors read as faults', () => {
  const load = (type, code, extra = {}) => ({ type: 'networkError', details: 'fragLoadError', frag: { type }, response: { code }, ...extra });
  const rows = [
    ['a segment answered 503', load('main', 503), { kind: 'load', stream: 'main', outage: true, at: 7, held: true }],
    ['a segment refused 422', load('audio', 422), { kind: 'load', stream: 'audio', outage: false, at: 7, held: true }],
    ['no answer at all', load('main', 0), { kind: 'load', stream: 'main', outage: true, at: 7, held: true }],
    ['a time-out (no response)', { type: 'networkError', details: 'fragLoadTimeOut', frag: { type: 'main' } },
      { kind: 'load', stream: 'main', outage: true, at: 7, held: true }],
    ['a media playlist refused 404', { type: 'networkError', details: 'levelLoadError', context: { type: 'level' }, response: { code: 404 } },
      { kind: 'load', stream: 'level', outage: false, at: 7, held: true }],
    ['the master answered 502', { type: 'networkError', details: 'manifestLoadError', response: { code: 502 } }, { kind: 'manifest', outage: true }],
    ['the master answered 404', { type: 'networkError', details: 'manifestLoadError', response: { code: 404 } }, { kind: 'manifest', outage: false }],
    ['the master timed out', { type: 'networkError', details: 'manifestLoadTimeOut' }, { kind: 'manifest', outage: true }],
    ['codecs hls.js cannot play', { type: 'mediaError', details: 'manifestIncompatibleCodecsError' }, { kind: 'codec', native: true }],
    ['a codec the buffer refuses', { type: 'mediaError', details: 'bufferAddCodecError', error: { name: 'NotSupportedError' } }, { kind: 'codec', native: true }],
    ['a buffer append error', { type: 'mediaError', details: 'bufferAppendError', error: { name: 'QuotaExceededError' } }, { kind: 'media' }],
    ['anything else', { type: 'otherError', details: 'internalException' }, { kind: 'other' }],
  ];
  for (const [name, data, expected] of rows) assert.deepEqual(faultOf(data, { native: true, at: 7, held: true }), expected, name);
  assert.equal(isOutage({ type: 'mediaError' }), false, 'only loads have outages');
  assert.equal(isOutage({ type: 'networkError', networkDetails: { status: 429 } }), false, '429 reaches the page as a refusal');
});
