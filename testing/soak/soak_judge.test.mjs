import assert from 'node:assert/strict';
import { test } from 'node:test';

import { judgeFailures, parseFaults } from './soak_judge.mjs';

const T = 1_797_241_465_310;  // the fault's time, unix ms
const log = (lines) => lines.map(([at, kind, path]) => `nalvo_testbed: fault ${at} ${kind} /ep1/${path}`).join('\n');
const failure = (origin, start, end, outcome = 'status_502', kind = 'video_segment') =>
  ({ kind, outcome, origin, start, end, cache: null });

// Which verdict each failure got, in the order given.
function verdictsOf(failures, faultLines, goodReplies = {}) {
  const { verdicts } = judgeFailures({ failures, faults: parseFaults(log(faultLines)), goodReplies });
  const of = new Map();
  for (const [name, list] of Object.entries(verdicts)) for (const f of list) of.set(f, name);
  return failures.map((f) => of.get(f));
}

test('fault lines are read with their time, kind and path under the episode', () => {
  const text = `nalvo_testbed: faults in 2 % of origin replies, seed 7\n${log([[T, 'stall', 'master.m3u8']])}\n` +
    `nalvo_testbed: fault ${T + 1} server_error_503 /ep1/stream_0/seg1.ts\n`;
  assert.deepEqual(parseFaults(text), [
    { time: T, kind: 'stall', path: 'master.m3u8' },
    { time: T + 1, kind: 'server_error_503', path: 'stream_0/seg1.ts' },
  ]);
});

// A refresh, then the new resolution meets a stalled master: the requests
// that waited for it fail when the provider's 5 s budget runs out, the ones
// after them at once while the failure is remembered (15 s), whatever file
// they stand for.
test('502s of every file after a stalled master are a source outage while nothing is served', () => {
  const failures = [
    failure('stream_0/seg85.ts', T + 36, T + 5_023),
    failure('stream_en/seg85.ts', T + 250, T + 5_024, 'status_502', 'audio_segment'),
    failure('stream_1/index.m3u8', T + 262, T + 5_024, 'status_502', 'variant'),
    failure('stream_0/seg86.ts', T + 9_000, T + 9_004),
    failure('stream_0/seg87.ts', T + 19_990, T + 19_993),
  ];
  const good = { 'stream_0/seg84.ts': [T - 20], 'stream_0/seg88.ts': [T + 21_000] };
  assert.deepEqual(verdictsOf(failures, [[T, 'stall', 'master.m3u8']], good), Array(5).fill('source_outage'));
});

test('a 502 is not put down to a playlist fault when it does not fit an outage', () => {
  const cases = [
    // name, failures, faults, good replies; the last failure is the one judged
    ['no playlist fault', [failure('stream_0/seg9.ts', T, T + 5_000)], [[T, 'stall', 'stream_0/seg3.ts']], {}],
    ['a retried playlist fault', [failure('stream_0/seg9.ts', T, T + 5_000)], [[T, 'server_error_503', 'master.m3u8']], {}],
    ['the source was back in between',
     [failure('stream_0/seg9.ts', T, T + 5_000), failure('stream_0/seg10.ts', T + 12_000, T + 12_003)],
     [[T, 'stall', 'master.m3u8']], { 'stream_en/seg9.ts': [T + 8_000] }],
    ['longer after the fault than an attempt and its memory', [failure('stream_0/seg9.ts', T + 40_000, T + 40_002)],
     [[T, 'reset', 'stream_1/index.m3u8']], {}],
    ['the 502s began too long after the fault', [failure('stream_0/seg9.ts', T + 25_000, T + 25_002)],
     [[T, 'reset', 'master.m3u8']], {}],
    ['not a 502', [failure('stream_0/seg9.ts', T, T + 5_000, 'truncated_transfer')], [[T, 'stall', 'master.m3u8']], {}],
  ];
  for (const [name, failures, faults, good] of cases) {
    assert.equal(verdictsOf(failures, faults, good).at(-1), 'should_not_have', name);
  }
});

test('the rules that were there keep their order and their answers', () => {
  const failures = [
    failure('stream_0/seg5.ts', T + 100, T + 30_100, 'truncated_transfer'),
    failure('stream_0/seg5.ts', T + 31_000, T + 31_002),
    failure('stream_0/seg6.ts', T + 100, T + 102, 'status_409'),
    failure('stream_0/seg7.ts', T + 55_000, T + 55_002),
    failure('stream_0/seg7.ts', T + 65_000, T + 65_002),
  ];
  const faults = [[T, 'stall', 'stream_0/seg5.ts'], [T + 10_000, 'reset', 'stream_0/seg7.ts']];
  assert.deepEqual(verdictsOf(failures, faults, { 'stream_1/seg1.ts': [T + 20_000] }),
                   ['caused', 'caused', 'stale', 'after_broken_transfer', 'should_not_have']);
});
