// How the soak judges a failed request: against the faults the testbed's
// origin injected (its stderr) and the good replies the players saw.
//
// The engine retries a request that fails before its answer begins (a
// transport failure, 429, 502, 503, 504: three tries in twelve seconds), and
// never once the answer has begun: a reset, stall or wrong length in a body
// ends that transfer, the client that reads it sees a cut reply, requests
// that waited for it fail, and the next request for that key fails once more
// without asking upstream (the fill registry's "transfer failed" mark). A 500
// is passed on as it is. So:
//   - caused: a non-retried fault (reset, stall, wrong_length, 500) on the
//     request's origin file from 40 s before it began (a silent body is
//     given up after 30 s) to its end, or three retried ones;
//   - source outage after a playlist fault: after a refresh (a failed
//     segment) the engine resolves the source again, which reads the master
//     and media playlists. A non-retried fault on one of them fails that
//     attempt (a stalled body when the provider's budget runs out, 5 s for
//     the testbed's provider), and the failure is remembered for 15 s: every
//     request, whatever file it stands for, fails with 502 until then. A 502
//     counts here when such a fault came at most 36 s before it (the longest
//     attempt, 21 s, then the 15 s memory), the run of 502s it belongs to
//     began within 21 s of the fault, and no request was served good since
//     that run began;
//   - once after a broken transfer: the first failure of a file after such a
//     fault with no good reply of that file in between;
//   - should not have failed: anything else.
// A 409 is the engine's word that the source changed under the player's
// addresses (a refresh after a failure): the player reads its playlists
// again.

export const RETRIED = new Set(['server_error_503', 'too_many_requests']);

const SILENT_BODY_MS = 40_000;
const CLOCK_SLACK_MS = 1000;
const MARK_LIFETIME_MS = 600_000;
// The longest provider attempt (its stages' own limit; every budget is
// shorter) and how long its failure is remembered.
const ATTEMPT_LIMIT_MS = 21_000;
const ATTEMPT_MEMO_MS = 15_000;

// The origin's fault lines: "nalvo_testbed: fault <unix ms> <kind> /ep1/<path>".
export function parseFaults(log) {
  const faults = [];
  for (const match of log.matchAll(/^nalvo_testbed: fault (\d+) (\S+) \/ep1\/(\S+)$/gm)) {
    faults.push({ time: Number(match[1]), kind: match[2], path: match[3] });
  }
  return faults;
}

const isPlaylist = (path) => path.endsWith('.m3u8');

// The first index of a sorted array whose value is above `value`.
function firstAbove(sorted, value) {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (sorted[middle] <= value) low = middle + 1;
    else high = middle;
  }
  return low;
}

// `failures`: the players' failed requests (kind, outcome, origin, start,
// end); `goodReplies`: origin path → end times of its good replies. Returns
// the verdicts, each a list of failures, and the faults some failure is put
// down to.
export function judgeFailures({ failures, faults, goodReplies = {} }) {
  const faultsByPath = new Map();
  for (const f of faults) {
    if (!faultsByPath.has(f.path)) faultsByPath.set(f.path, []);
    faultsByPath.get(f.path).push(f);
  }
  const surfaced = new Set();

  function caused(failure) {
    const near = (faultsByPath.get(failure.origin) ?? []).filter(
      (f) => f.time >= failure.start - SILENT_BODY_MS && f.time <= failure.end + CLOCK_SLACK_MS);
    const blamed = near.some((f) => !RETRIED.has(f.kind)) || near.length >= 3;
    if (blamed) for (const f of near) surfaced.add(f);
    return blamed;
  }

  const playlistFaults = faults.filter((f) => isPlaylist(f.path) && !RETRIED.has(f.kind));
  const badGateways = failures.filter((f) => f.outcome === 'status_502').map((f) => f.end).sort((a, b) => a - b);
  const goodEnds = Object.values(goodReplies).flat().sort((a, b) => a - b);
  function sourceOutage(failure) {
    if (failure.outcome !== 'status_502') return false;
    const fault = playlistFaults.find((f) => {
      if (failure.end < f.time - CLOCK_SLACK_MS) return false;
      if (failure.end > f.time + ATTEMPT_LIMIT_MS + ATTEMPT_MEMO_MS + CLOCK_SLACK_MS) return false;
      // The run of 502s that followed the fault, and nothing good since it began.
      const runStart = badGateways[firstAbove(badGateways, f.time - CLOCK_SLACK_MS - 1)];
      if (runStart > f.time + ATTEMPT_LIMIT_MS + CLOCK_SLACK_MS) return false;
      const good = goodEnds[firstAbove(goodEnds, runStart)];
      return good === undefined || good >= failure.end;
    });
    if (fault) surfaced.add(fault);
    return fault !== undefined;
  }

  const excused = new Set();
  function afterBrokenTransfer(failure) {
    const before = (faultsByPath.get(failure.origin) ?? []).filter(
      (f) => !RETRIED.has(f.kind) && f.time < failure.start && f.time >= failure.start - MARK_LIFETIME_MS);
    const last = before.at(-1);
    if (!last || excused.has(last)) return false;
    const goodBetween = (goodReplies[failure.origin] ?? []).some((t) => t > last.time && t < failure.start);
    if (goodBetween) return false;
    excused.add(last);
    surfaced.add(last);
    return true;
  }

  const verdicts = { caused: [], source_outage: [], after_broken_transfer: [], stale: [], should_not_have: [] };
  const ordered = failures.filter((f) => !f.outcome.startsWith('served_')).sort((a, b) => a.start - b.start);
  for (const f of ordered) {
    if (f.outcome === 'status_409') verdicts.stale.push(f);
    else if (caused(f)) verdicts.caused.push(f);
    else if (sourceOutage(f)) verdicts.source_outage.push(f);
    else if (afterBrokenTransfer(f)) verdicts.after_broken_transfer.push(f);
    else verdicts.should_not_have.push(f);
  }
  return { verdicts, surfaced, judged: ordered.length };
}
