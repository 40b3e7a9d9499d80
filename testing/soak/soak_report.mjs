// The soak's report: what the players saw (soak_player.mjs), judged against
// the faults the testbed's origin injected (its stderr) and the testbed's
// resident memory over the run.
//
//   node soak_report.mjs --players <players.json> --log <testbed stderr>
//        --rss <samples> --media <folder> [--crashes <file>] [--metrics <file>]
//
// <samples> has one "<seconds since start> <VmRSS kB>" line per sample;
// <crashes> one line per unexpected end of the testbed. Prints the report;
// exits 1 when the testbed crashed or a player was served bytes that differ
// from the episode's files, 0 otherwise (failures judged as should-not-have
// are reported, not fatal: their judgement is a reading, not a proof).
//
// How a failed request is judged. The engine retries a request that fails
// before its answer begins (a transport failure, 429, 502, 503, 504: three
// tries in twelve seconds), and never once the answer has begun: a reset,
// stall or wrong length in a body ends that transfer, the client that reads
// it sees a cut reply, requests that waited for it fail, and the next
// request for that key fails once more without asking upstream (the fill
// registry's "transfer failed" mark). A 500 is passed on as it is. So:
//   - caused: a non-retried fault (reset, stall, wrong_length, 500) on the
//     request's origin file from 40 s before it began (a silent body is
//     given up after 30 s) to its end, or three retried ones;
//   - once after a broken transfer: the first failure of a file after such a
//     fault with no good reply of that file in between;
//   - should not have failed: anything else. A "bad_info" is an information
//     reply that offers fewer qualities than the episode has (the player
//     plays on with what it is offered).
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({
  options: {
    players: { type: 'string' },
    log: { type: 'string' },
    rss: { type: 'string' },
    media: { type: 'string' },
    crashes: { type: 'string' },
    metrics: { type: 'string' },
  },
});

const readText = (file) => {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return '';
  }
};

const players = JSON.parse(readText(args.players) || '{}');
const log = readText(args.log);
const rss = readText(args.rss).split('\n').filter(Boolean).map((line) => line.split(' ').map(Number));
const crashes = readText(args.crashes).split('\n').filter(Boolean);

// --- injected faults ------------------------------------------------------

const RETRIED = new Set(['server_error_503', 'too_many_requests']);
const faults = [];
for (const match of log.matchAll(/^nalvo_testbed: fault (\d+) (\S+) \/ep1\/(\S+)$/gm)) {
  faults.push({ time: Number(match[1]), kind: match[2], path: match[3] });
}
const faultsByPath = new Map();
for (const f of faults) {
  if (!faultsByPath.has(f.path)) faultsByPath.set(f.path, []);
  faultsByPath.get(f.path).push(f);
}
const seedLine = /faults in (\S+) % of origin replies, seed (\d+)/.exec(log);

// --- judging failures -----------------------------------------------------

const SILENT_BODY_MS = 40_000;
const CLOCK_SLACK_MS = 1000;
const MARK_LIFETIME_MS = 600_000;
const good = players.good_replies ?? {};

const surfaced = new Set();  // faults some failure is put down to
function caused(failure) {
  const near = (faultsByPath.get(failure.origin) ?? []).filter(
    (f) => f.time >= failure.start - SILENT_BODY_MS && f.time <= failure.end + CLOCK_SLACK_MS);
  const blamed = near.some((f) => !RETRIED.has(f.kind)) || near.length >= 3;
  if (blamed) for (const f of near) surfaced.add(f);
  return blamed;
}

// A failure right after a broken transfer of the same file, when nothing
// good was served of it in between. Each broken transfer excuses one.
const excused = new Set();
function afterBrokenTransfer(failure) {
  const before = (faultsByPath.get(failure.origin) ?? []).filter(
    (f) => !RETRIED.has(f.kind) && f.time < failure.start && f.time >= failure.start - MARK_LIFETIME_MS);
  const last = before.at(-1);
  if (!last || excused.has(last)) return false;
  const goodBetween = (good[failure.origin] ?? []).some((t) => t > last.time && t < failure.start);
  if (goodBetween) return false;
  excused.add(last);
  surfaced.add(last);
  return true;
}

const failures = (players.failures ?? []).filter((f) => !f.outcome.startsWith('served_'));
failures.sort((a, b) => a.start - b.start);
const verdicts = { caused: [], after_broken_transfer: [], stale: [], should_not_have: [] };
for (const f of failures) {
  // The engine's word that the source changed under the player's addresses
  // (a refresh after a failure): the player reads its playlists again.
  if (f.outcome === 'status_409') verdicts.stale.push(f);
  else if (caused(f)) verdicts.caused.push(f);
  else if (afterBrokenTransfer(f)) verdicts.after_broken_transfer.push(f);
  else verdicts.should_not_have.push(f);
}

// --- printing -------------------------------------------------------------

const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
const clock = (s) => `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(Math.floor(s % 60)).padStart(2, '0')}`;

function folderBytes(folder) {
  let total = 0;
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    const st = statSync(path);
    total += st.isDirectory() ? folderBytes(path) : st.size;
  }
  return total;
}

const lines = [];
const say = (text = '') => lines.push(text);
const counts = players.counts ?? {};
const total = (kind) => Object.values(counts[kind] ?? {}).reduce((a, b) => a + b, 0);
const kinds = Object.keys(counts);
const requests = kinds.reduce((n, k) => n + total(k), 0);
const findings = players.findings ?? [];

say(`soak: ${(players.seconds / 60 || 0).toFixed(1)} min, ${players.players} players at ${players.speed}x, ` +
    `player seed ${players.seed}; ` +
    (seedLine ? `faults in ${seedLine[1]} % of origin replies, seed ${seedLine[2]}` : 'no faults'));
say();
say(`crashes: ${crashes.length}`);
for (const c of crashes) say(`  ${c}`);
say();

const tuning = / tuning: (\d+ workers.*)$/m.exec(log);
say('resident memory of nalvo_testbed (the engine, and the fake origin with the episode in memory):');
if (rss.length > 0) {
  const rows = 10;
  const step = Math.max(1, Math.floor(rss.length / rows));
  let out = '';
  for (let i = 0; i < rss.length; i += step) out += `  ${clock(rss[i][0])} ${mb(rss[i][1])}`;
  const last = rss.at(-1);
  out += `  ${clock(last[0])} ${mb(last[1])}`;
  say(out);
  const peak = rss.reduce((p, s) => (s[1] > p[1] ? s : p));
  const half = rss[Math.floor(rss.length / 2)];
  say(`  peak ${mb(peak[1])} at ${clock(peak[0])}; first ${mb(rss[0][1])}, halfway ${mb(half[1])}, last ${mb(last[1])}`);
}
if (tuning) say(`  bounds (EngineTuning): ${tuning[1]}`);
if (args.media) say(`  the episode is ${mb(folderBytes(args.media) / 1024)} on disk, held once by the origin`);
say();

const segmentReplies = kinds.filter((k) => k.endsWith('segment')).reduce((n, k) => n + total(k), 0);
say(`served bytes checked against the episode's files: ${segmentReplies} segment replies`);
const byFinding = (name) => findings.filter((f) => f.outcome === name).length;
say(`  corrupted served: ${byFinding('served_corrupted')}, truncated served: ${byFinding('served_truncated')}`);
for (const f of findings.slice(0, 20)) say(`  ${f.outcome} ${f.origin} x-cache=${f.cache} ${f.target}`);
say();

const faultKinds = {};
for (const f of faults) faultKinds[f.kind] = (faultKinds[f.kind] ?? 0) + 1;
say(`injected faults: ${faults.length} (${Object.entries(faultKinds).map(([k, n]) => `${k} ${n}`).join(', ')})`);
const surfacedKinds = {};
for (const f of surfaced) surfacedKinds[f.kind] = (surfacedKinds[f.kind] ?? 0) + 1;
say(`  reached a player as a failure: ${surfaced.size} (${Object.entries(surfacedKinds).map(([k, n]) => `${k} ${n}`).join(', ')});` +
    ' the rest were retried, met a prefetch, or were mended by a refresh');
say();

say(`requests: ${requests}`);
for (const kind of kinds) {
  const outcomes = Object.entries(counts[kind]).sort((a, b) => b[1] - a[1]);
  say(`  ${kind.padEnd(15)} ${String(total(kind)).padStart(7)}  ` + outcomes.map(([o, n]) => `${o} ${n}`).join(', '));
}
say();

say(`failed requests judged (${failures.length}${players.failures_capped ? ', list capped' : ''}):`);
say(`  caused by a fault on the same file: ${verdicts.caused.length}`);
say(`  once after a broken transfer of the same file: ${verdicts.after_broken_transfer.length}`);
say(`  stale address after a source refresh (409; the player reads its playlists again): ${verdicts.stale.length}`);
say(`  should not have failed: ${verdicts.should_not_have.length}`);
const shapes = {};
for (const f of verdicts.should_not_have) {
  const key = `${f.kind} ${f.outcome} x-cache=${f.cache}`;
  shapes[key] = (shapes[key] ?? 0) + 1;
}
for (const [shape, n] of Object.entries(shapes).sort((a, b) => b[1] - a[1])) say(`    ${n} × ${shape}`);
for (const f of verdicts.should_not_have.slice(0, 10)) {
  say(`    e.g. ${new Date(f.start).toISOString()} +${f.end - f.start} ms ${f.kind} ${f.outcome} ${f.origin}`);
}

if (args.metrics) {
  const metrics = readText(args.metrics);
  if (metrics) {
    say();
    say(`engine metrics at the end: ${metrics.trim()}`);
  }
}

console.log(lines.join('\n'));
process.exit(crashes.length > 0 || findings.length > 0 ? 1 : 0);
