// Simulated players for a soak of nalvo_testbed: each one watches the
// testbed's episode as a player would, faster than real time, with seeks,
// quality and audio switches and subtitle fetches, and checks every reply
// against the episode's files on disk.
//
//   node soak_player.mjs --base http://127.0.0.1:PORT --media <folder>
//        [--players 20] [--seconds 1800] [--speed 4] [--seed N] --out <file.json>
//   node soak_player.mjs --verify ...
//
// Writes what it saw to --out: requests and failures by kind, and every
// failure with its time and the origin file it stands for, for
// soak_report.mjs to judge against the faults the origin injected.
//
// --verify instead asks once, in order, for every segment of every
// rendition (what a restarted engine serves from its disk cache) and checks
// each; the counts are by X-Cache as well.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({
  options: {
    base: { type: 'string' },
    media: { type: 'string' },
    players: { type: 'string', default: '20' },
    seconds: { type: 'string', default: '1800' },
    speed: { type: 'string', default: '4' },
    seed: { type: 'string', default: String(Date.now() % 1e9) },
    verify: { type: 'boolean', default: false },
    out: { type: 'string' },
  },
});
if (!args.base || !args.media || !args.out) {
  console.error('usage: soak_player.mjs --base URL --media FOLDER --out FILE [--players N] [--seconds S] [--speed X] [--seed N]');
  process.exit(2);
}

const PLAYERS = Number(args.players);
const SECONDS = Number(args.seconds);
const SPEED = Number(args.speed);
const SEED = Number(args.seed);
// Longer than the engine's own waits (30 s for a silent upstream body), so a
// failure the engine reports is seen as the engine reports it.
const REQUEST_TIMEOUT_MS = 60_000;
// A player retries a failed segment as hls.js does, a few times, then skips it.
const SEGMENT_TRIES = 3;
const RETRY_PAUSE_MS = 1000;
const TITLE = 'anilist_id=21&episode=1&language=sub';
const deadline = Date.now() + SECONDS * 1000;

// --- the episode on disk -----------------------------------------------

// Playlist entries in order: the address lines and their durations.
function playlistEntries(text) {
  const entries = [];
  let duration = 0;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line.startsWith('#EXTINF:')) duration = parseFloat(line.slice(8));
    else if (line && !line.startsWith('#')) entries.push({ uri: line, duration });
  }
  return entries;
}

// The master's renditions as the engine numbers them: variants by their
// order, other playlists (URI attributes) by theirs.
function masterLayout(text) {
  const variants = [];
  const renditions = [];
  let awaitingVariant = false;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line.startsWith('#EXT-X-STREAM-INF')) {
      awaitingVariant = true;
      variants.push({ resolution: /RESOLUTION=(\d+x\d+)/.exec(line)?.[1] });
    } else if (line.startsWith('#')) {
      const uri = /URI="([^"]*)"/.exec(line);
      if (uri) renditions.push({ uri: uri[1], language: /LANGUAGE="([^"]*)"/.exec(line)?.[1] });
    } else if (line && awaitingVariant) {
      variants[variants.length - 1].uri = line;
      awaitingVariant = false;
    }
  }
  return { variants, renditions };
}

function loadEpisode(folder) {
  const master = masterLayout(readFileSync(join(folder, 'master.m3u8'), 'utf8'));
  const playlist = (uri) => {
    const dir = dirname(uri);
    const entries = playlistEntries(readFileSync(join(folder, uri), 'utf8'));
    let start = 0;
    return {
      path: uri,
      segments: entries.map((e) => {
        const segment = { path: join(dir, e.uri), start, duration: e.duration };
        start += e.duration;
        return segment;
      }),
    };
  };
  return {
    layout: master,
    variants: master.variants.map((v) => playlist(v.uri)),
    renditions: master.renditions.map((r) => ({ ...playlist(r.uri), language: r.language })),
  };
}

const episode = loadEpisode(args.media);
const digests = new Map();  // origin path → { size, sha256 }
function expected(path) {
  let d = digests.get(path);
  if (!d) {
    const bytes = readFileSync(join(args.media, path));
    d = { size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
    digests.set(path, d);
  }
  return d;
}

// What a served body that differs from the file is: a piece of its start
// (truncated) or anything else (corrupted).
function mismatch(path, body) {
  const file = readFileSync(join(args.media, path));
  if (body.length < file.length && file.subarray(0, body.length).equals(body)) return 'served_truncated';
  return 'served_corrupted';
}

// --- requests -------------------------------------------------------------

const counts = {};     // request kind → { outcome → count }
const failures = [];   // every failed request, capped
const findings = [];   // served bytes that differ from the files
const goodReplies = {};  // origin path → end times of its good replies, for judging what followed a fault
const MAX_FAILURES = 20000;
const started = Date.now();

function count(kind, outcome) {
  counts[kind] ??= {};
  counts[kind][outcome] = (counts[kind][outcome] ?? 0) + 1;
}

// One request: its outcome ('ok', 'status_<code>', 'timeout', 'connection',
// 'truncated_transfer', or a check's name) and, when ok, its body. `seen`,
// when given, gets the reply's X-Cache.
async function request(kind, target, origin, check, seen = {}) {
  const start = Date.now();
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
  let outcome = 'ok';
  let body = null;
  let cache = null;
  let status = null;
  let detail;  // the start of a body that failed its check
  try {
    const res = await fetch(args.base + target, { signal: abort.signal });
    cache = res.headers.get('x-cache');
    status = res.status;
    let bytes;
    try {
      bytes = Buffer.from(await res.arrayBuffer());
    } catch (err) {
      outcome = abort.signal.aborted ? 'timeout' : 'truncated_transfer';
    }
    if (outcome === 'ok') {
      const announced = res.headers.get('content-length');
      if (announced !== null && Number(announced) !== bytes.length) outcome = 'truncated_transfer';
      else if (res.status !== 200) outcome = `status_${res.status}`;
      else outcome = check ? check(bytes) : 'ok';
      if (outcome === 'ok') body = bytes;
      else if (outcome.startsWith('bad_') || res.status >= 500) detail = bytes.subarray(0, 400).toString('utf8');
    }
  } catch (err) {
    outcome = abort.signal.aborted ? 'timeout' : 'connection';
  } finally {
    clearTimeout(timer);
  }
  const end = Date.now();
  seen.cache = cache;
  seen.status = status;
  count(kind, outcome);
  if (outcome === 'ok') (goodReplies[origin] ??= []).push(end);
  if (outcome !== 'ok') {
    const record = { kind, outcome, origin, start, end, cache, target, detail };
    if (outcome.startsWith('served_')) findings.push(record);
    if (failures.length < MAX_FAILURES) failures.push(record);
  }
  return body;
}

const segmentCheck = (path) => (bytes) => {
  const want = expected(path);
  if (bytes.length === want.size && createHash('sha256').update(bytes).digest('hex') === want.sha256) return 'ok';
  return mismatch(path, bytes);
};

const playlistCheck = (entries) => (bytes) => {
  const text = bytes.toString('utf8');
  if (!text.startsWith('#EXTM3U')) return 'bad_playlist';
  return playlistEntries(text).length === entries ? 'ok' : 'bad_playlist';
};

const SUBTITLE_TEXT = { en: 'Hello from the testbed', ja: 'こんにちは' };
const trackCheck = (language) => (bytes) => {
  const text = bytes.toString('utf8');
  return text.startsWith('WEBVTT') && text.includes(SUBTITLE_TEXT[language]) ? 'ok' : 'bad_track';
};

// --- one player -----------------------------------------------------------

function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The local addresses of one served playlist, in order.
async function servedPlaylist(kind, target, upstream) {
  const body = await request(kind, target, upstream.path, playlistCheck(upstream.segments.length));
  return body ? playlistEntries(body.toString('utf8')).map((e) => e.uri) : null;
}

// 'ok', 'stale' (the engine answered 409: the source was refreshed and the
// player must read its playlists again) or 'failed'.
async function fetchSegment(kind, target, path) {
  for (let attempt = 0; attempt < SEGMENT_TRIES && Date.now() < deadline; ++attempt) {
    if (attempt > 0) await sleep(RETRY_PAUSE_MS);
    const seen = {};
    if (await request(kind, target, path, segmentCheck(path), seen)) return 'ok';
    if (seen.status === 409) return 'stale';
  }
  return 'failed';
}

// One viewing: information, master, playlists, then segments from `resume`
// seconds (or a start of its choosing) until the episode ends or the soak
// does. Returns where to resume after a stale address, null after the end,
// false when the session broke.
async function watch(rand, resume) {
  const info = await request('info', `/stream/info?${TITLE}`, 'master.m3u8', (bytes) => {
    try {
      return JSON.parse(bytes.toString('utf8')).qualities?.length === episode.variants.length ? 'ok' : 'bad_info';
    } catch {
      return 'bad_info';
    }
  });
  // An answer short of a quality is counted (bad_info) and played all the
  // same, as a player plays what it is offered.
  if (!info && !(await request('info_again', `/stream/info?${TITLE}`, 'master.m3u8'))) return false;
  const masterBody = await request('master', `/stream/anikoto?${TITLE}`, 'master.m3u8');
  if (!masterBody) return false;
  const infoBody = info ?? Buffer.from('{}');
  const tracks = JSON.parse(infoBody.toString('utf8')).tracks ?? [];
  // The served master's renditions matched to the episode's: variants by
  // resolution, other playlists by language.
  const served = masterLayout(masterBody.toString('utf8'));
  const offered = served.variants
    .map((v) => ({ uri: v.uri, upstream: episode.variants[episode.layout.variants.findIndex((e) => e.resolution === v.resolution)] }))
    .filter((v) => v.upstream);
  const voices = served.renditions
    .map((r) => ({ uri: r.uri, upstream: episode.renditions.find((e) => e.language === r.language) }))
    .filter((r) => r.upstream);
  if (offered.length === 0 || voices.length === 0) {
    count('master', 'bad_master');
    return false;
  }

  let quality = Math.floor(rand() * offered.length);
  let audio = Math.floor(rand() * voices.length);
  let video = await servedPlaylist('variant', offered[quality].uri, offered[quality].upstream);
  let sound = await servedPlaylist('audio_playlist', voices[audio].uri, voices[audio].upstream);
  if (!video || !sound) return false;

  const segments = offered[quality].upstream.segments.length;
  let index = rand() < 0.5 ? 0 : Math.floor(rand() * segments);
  if (resume !== null) {
    index = offered[quality].upstream.segments.findIndex((s) => s.start + s.duration > resume);
    if (index < 0) return null;
  }
  let audioIndex = 0;
  let retarget = true;
  while (index < segments && Date.now() < deadline) {
    const roll = rand();
    if (roll < 0.02) {
      index = Math.floor(rand() * segments);  // a seek
      retarget = true;
    } else if (roll < 0.04) {
      quality = (quality + 1) % offered.length;
      video = await servedPlaylist('variant', offered[quality].uri, offered[quality].upstream);
      if (!video) return false;
    } else if (roll < 0.05) {
      audio = (audio + 1) % voices.length;
      sound = await servedPlaylist('audio_playlist', voices[audio].uri, voices[audio].upstream);
      if (!sound) return false;
      retarget = true;
    } else if (roll < 0.06 && tracks.length > 0) {
      const track = tracks[Math.floor(rand() * tracks.length)];
      await request('track', track.src, `subs/${track.language === 'ja' ? 'ja.ass' : 'en.srt'}`,
                    trackCheck(track.language));
    }
    const upstreamVideo = offered[quality].upstream.segments[index];
    const upstreamAudio = voices[audio].upstream.segments;
    if (retarget) {
      audioIndex = upstreamAudio.findIndex((s) => s.start + s.duration > upstreamVideo.start);
      if (audioIndex < 0) audioIndex = upstreamAudio.length;
      retarget = false;
    }
    if ((await fetchSegment('video_segment', video[index], upstreamVideo.path)) === 'stale') {
      return upstreamVideo.start;
    }
    // The audio that plays with this piece of video.
    while (audioIndex < upstreamAudio.length &&
           upstreamAudio[audioIndex].start < upstreamVideo.start + upstreamVideo.duration &&
           Date.now() < deadline) {
      if ((await fetchSegment('audio_segment', sound[audioIndex], upstreamAudio[audioIndex].path)) === 'stale') {
        return upstreamVideo.start;
      }
      ++audioIndex;
    }
    await sleep((upstreamVideo.duration * 1000) / SPEED);
    ++index;
  }
  return null;
}

async function player(id) {
  const rand = random(SEED * 7919 + id);
  // Spread the starts over a few seconds, as users arrive.
  await sleep(rand() * 3000);
  let resume = null;
  while (Date.now() < deadline) {
    const next = await watch(rand, resume);
    resume = next === false ? null : next;
    if (next === false) await sleep(RETRY_PAUSE_MS);
  }
}

// Every segment of every rendition once, PLAYERS at a time.
async function verifyAll() {
  const masterBody = await request('master', `/stream/anikoto?${TITLE}`, 'master.m3u8');
  if (!masterBody) return;
  const served = masterLayout(masterBody.toString('utf8'));
  const jobs = [];
  const renditions = [
    ...episode.variants.map((v, i) => [served.variants[i].uri, v]),
    ...episode.renditions.map((r, i) => [served.renditions[i].uri, r]),
  ];
  for (const [target, upstream] of renditions) {
    const addresses = await servedPlaylist('playlist', target, upstream);
    if (!addresses) continue;
    upstream.segments.forEach((segment, i) => jobs.push([addresses[i], segment.path]));
  }
  const next = async () => {
    for (let job = jobs.shift(); job; job = jobs.shift()) {
      const [address, path] = job;
      // Counted by where the reply came from, to show what the disk kept.
      const seen = {};
      const body = await request('segment', address, path, segmentCheck(path), seen);
      count('segment_source', `${body ? 'ok' : 'failed'} ${seen.cache ?? 'none'}`);
    }
  };
  await Promise.all(Array.from({ length: PLAYERS }, next));
}

if (args.verify) await verifyAll();
else await Promise.all(Array.from({ length: PLAYERS }, (_, id) => player(id)));

const summary = {
  seed: SEED,
  players: PLAYERS,
  seconds: (Date.now() - started) / 1000,
  speed: SPEED,
  counts,
  findings,
  failures,
  good_replies: goodReplies,
  failures_capped: failures.length >= MAX_FAILURES,
};
writeFileSync(args.out, JSON.stringify(summary));
console.log(`players done: seed ${SEED}, ${Object.values(counts).reduce(
  (n, c) => n + Object.values(c).reduce((a, b) => a + b, 0), 0)} requests`);
