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
// How a failed request is judged is soak_judge.mjs's to say.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { judgeFailures, parseFaults } from './soak_judge.mjs';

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

// --- injected faults and judging failures ---------------------------------

const faults = parseFaults(log);
const seedLine = /faults in (\S+) % of origin replies, seed (\d+)/.exec(log);
const { verdicts, surfaced, judged } = judgeFailures({
  failures: players.failures ?? [],
  faults,
  goodReplies: players.good_replies ?? {},
});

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

say(`failed requests judged (${judged}${players.failures_capped ? ', list capped' : ''}):`);
say(`  caused by a fault on the same file: ${verdicts.caused.length}`);
say(`  source outage after a playlist fault (a new resolution failed and every request failed with it;` +
    ` a failure of the engine): ${verdicts.source_outage.length}`);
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
// One fault on a playlist must not take the episode off the air: an outage
// that follows it is the engine's failure as much as a request that should
// not have failed.
say(`failures of the engine (should not have failed + source outage): ` +
    `${verdicts.should_not_have.length + verdicts.source_outage.length}`);

if (args.metrics) {
  const metrics = readText(args.metrics);
  if (metrics) {
    say();
    say(`engine metrics at the end: ${metrics.trim()}`);
  }
}

console.log(lines.join('\n'));
process.exit(crashes.length > 0 || findings.length > 0 ? 1 : 0);
