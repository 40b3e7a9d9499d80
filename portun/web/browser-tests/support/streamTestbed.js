// A stand-in for the stream engine's routes, shaped as the engine answers:
// "/stream/info", the rewritten master with local variant and resource
// addresses stamped with the source generation, rewritten media playlists,
// segments from the fixture folder, WebVTT subtitle tracks, and 409 for any
// address of a generation that has been replaced.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';

const FIXTURES = join(import.meta.dirname, '../fixtures/hls');
const VARIANTS = [
  { file: 'v108', bandwidth: 110000, resolution: '192x108', codecs: 'avc1.42c00b,mp4a.40.2' },
  { file: 'v180', bandwidth: 150000, resolution: '320x180', codecs: 'avc1.42c00c,mp4a.40.2' },
];
const AUDIO = [
  { file: 'aja', name: 'Japanese', language: 'ja', default: true },
  { file: 'aen', name: 'English', language: 'en', default: false },
];
// What the engine makes of an SRT track and of an ASS track with a top-placed sign.
const SUBTITLES = [
  { label: 'English', language: 'en', body: 'WEBVTT\n\n00:00:00.000 --> 00:00:30.000\nhello from the english track\n' },
  { label: 'Signs', language: 'en', body: 'WEBVTT\n\n00:00:00.000 --> 00:00:30.000 line:0\na sign at the top\n' },
];
// What a corrupt segment from a provider looks like. Garbled: the first
// 1,000 bytes (the tables and the start of the first frame) survive, and the
// rest is noise from a fixed seed, so that a run can be seen again.
// Truncated: the transfer stopped inside the first frame (the keyframe), off
// a packet's boundary. Either reaches the decoder as a frame it cannot decode;
// a segment cut after its keyframe would only leave a gap, which hls.js jumps.
const TRUNCATED_BYTES = 2000;
const SPOILINGS = {
  garbled(bytes) {
    const spoiled = Buffer.from(bytes);
    let seed = 0x2545f491;
    for (let i = 1000; i < spoiled.length; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      spoiled[i] = seed >>> 24;
    }
    return spoiled;
  },
  truncated: (bytes) => Buffer.from(bytes.subarray(0, TRUNCATED_BYTES)),
};
// MPEG-TS timestamps: 90 kHz ticks, 33 bits, in 188-byte packets.
const TS_PACKET = 188;
const TICKS_PER_S = 90000;
const TIMESTAMP_WRAP = 2 ** 33;

// A PES header's timestamp (PTS or DTS) at `at`, five bytes with marker bits.
function readTimestamp(bytes, at) {
  return ((bytes[at] >> 1) & 7) * 2 ** 30 + (bytes[at + 1] << 22) + ((bytes[at + 2] >> 1) << 15) + (bytes[at + 3] << 7) + (bytes[at + 4] >> 1);
}

function writeTimestamp(bytes, at, value) {
  const high = Math.floor(value / 2 ** 30);
  const low = value % 2 ** 30;
  bytes[at] = (bytes[at] & 0xf1) | (high << 1) | 1;
  bytes[at + 1] = low >> 22;
  bytes[at + 2] = (((low >> 15) & 0x7f) << 1) | 1;
  bytes[at + 3] = (low >> 7) & 0xff;
  bytes[at + 4] = ((low & 0x7f) << 1) | 1;
}

// An adaptation field's programme clock base at `at`: 33 bits, then the
// reserved bits and the extension, which stay.
function shiftClock(bytes, at, ticks) {
  const base = bytes[at] * 2 ** 25 + bytes[at + 1] * 2 ** 17 + bytes[at + 2] * 2 ** 9 + bytes[at + 3] * 2 + (bytes[at + 4] >> 7);
  const value = (base + ticks) % TIMESTAMP_WRAP;
  bytes[at] = Math.floor(value / 2 ** 25);
  bytes[at + 1] = Math.floor(value / 2 ** 17) & 0xff;
  bytes[at + 2] = Math.floor(value / 2 ** 9) & 0xff;
  bytes[at + 3] = Math.floor(value / 2) & 0xff;
  bytes[at + 4] = ((value & 1) << 7) | (bytes[at + 4] & 0x7f);
}

// A segment whose every timestamp (PTS, DTS, the programme clock) comes
// `ticks` later: a later round of the fixture follows the one before as
// one stream does, with no discontinuity for the player to bridge.
function shiftTimestamps(bytes, ticks) {
  const shifted = Buffer.from(bytes);
  for (let packet = 0; packet + TS_PACKET <= shifted.length; packet += TS_PACKET) {
    if (shifted[packet] !== 0x47) continue;
    const unitStart = (shifted[packet + 1] & 0x40) !== 0;
    const control = (shifted[packet + 3] >> 4) & 3;
    let at = packet + 4;
    if (control & 2) {
      const length = shifted[at];
      if (length > 0 && (shifted[at + 1] & 0x10)) shiftClock(shifted, at + 2, ticks);
      at += 1 + length;
    }
    // Only the first packet of a PES packet carries its header; tables
    // (PAT, PMT) start otherwise.
    if (!(control & 1) || !unitStart || shifted[at] !== 0 || shifted[at + 1] !== 0 || shifted[at + 2] !== 1) continue;
    const flags = shifted[at + 7] >> 6;
    if (flags & 2) writeTimestamp(shifted, at + 9, (readTimestamp(shifted, at + 9) + ticks) % TIMESTAMP_WRAP);
    if (flags === 3) writeTimestamp(shifted, at + 14, (readTimestamp(shifted, at + 14) + ticks) % TIMESTAMP_WRAP);
  }
  return shifted;
}

const STREAM_QUERY_KEYS = ['episode', 'language', 'session', 'preferred_quality', 'anilist_id', 'mal_id',
  'anikoto_episode_id', 'media_type', 'tmdb_id', 'season', 'provider'];

// `brokenSegment`: the video segment with this index answers `brokenStatus`
// (500 unless given), `brokenTimes` times (Infinity: every time).
// `spoiledSegment`: the video segment with this index (of either variant)
// answers 200 with spoiled bytes, as a provider's corrupt segment comes:
// `spoiling` 'garbled' (every byte from 1,000 on overwritten with junk) or
// 'truncated' (cut off inside its first frame); `spoiledTimes` times, as
// many answers (Infinity: every time it is asked for; also settable later,
// 0 mending it). The bytes are the same each time.
// `unavailable(url)`: true for a stream query the engine has no source for
// (its information and master answer 404). `outage` (also settable later):
// every segment after the first answers 503, as while the provider is down.
// `beforeDelivery(url, status, request)`: awaited after an answer is made and
// before the page gets it, to choose the order in which the page reads
// answers the testbed gave in another order.
// `segmentStatus(url)`: a status that the segment at `url` answers instead
// of its bytes, or null for its bytes (after `outage`, before the broken and
// spoiled segments), as a provider that fails some segments for good does.
// `repeats`: the episode is the fixture played this many times over, as an
// episode long enough to hold far less than all of it in the buffer: each
// round's timestamps follow on from the round before (each stream by its
// own length: the audio's rounds are 37 ms longer than the video's), and
// its segments are numbered on across the rounds.
// `staleNow()` replaces the source generation at once, as the engine does
// when it changes the source under a playing page: from then on every
// address handed out before answers 409, a request that a test's own route
// held back until then included.
export function createStreamTestbed({
  origin, staleVariantRequests = 0, staleTrackRequests = 0, info = {}, masterStatus = 200,
  brokenSegment = null, brokenTimes = 1, brokenStatus = 500,
  unavailable = () => false, outage = false, beforeDelivery = async () => {},
  spoiledSegment = null, spoiling = 'garbled', spoiledTimes = 1, segmentStatus = () => null, repeats = 1,
} = {}) {
  const log = [];
  const statuses = [];
  let generation = 1;
  let staleVariants = staleVariantRequests;
  let staleTracks = staleTrackRequests;
  let brokenLeft = brokenSegment === null ? 0 : brokenTimes;
  let spoiledLeft = spoiledSegment === null ? 0 : spoiledTimes;

  const streamQuery = (url) => {
    const params = new URLSearchParams();
    for (const key of STREAM_QUERY_KEYS) if (url.searchParams.has(key)) params.set(key, url.searchParams.get(key));
    return params;
  };
  const base = (url) => (url.pathname.startsWith('/stream/watch') ? '/stream/watch' : '/stream/anikoto');
  const local = (url, route, extra) => {
    const params = streamQuery(url);
    params.set('source_generation', String(generation));
    for (const [key, value] of Object.entries(extra)) params.set(key, String(value));
    return `${origin}${base(url)}/${route}?${params}`;
  };

  function master(url) {
    const lines = ['#EXTM3U', '#EXT-X-VERSION:6', '#EXT-X-INDEPENDENT-SEGMENTS'];
    AUDIO.forEach((audio, index) => {
      lines.push(`#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="${audio.name}",LANGUAGE="${audio.language}",`
        + `DEFAULT=${audio.default ? 'YES' : 'NO'},AUTOSELECT=YES,URI="${local(url, 'resource', { master_resource: index })}"`);
    });
    VARIANTS.forEach((variant, index) => {
      lines.push(`#EXT-X-STREAM-INF:BANDWIDTH=${variant.bandwidth},RESOLUTION=${variant.resolution},CODECS="${variant.codecs}",AUDIO="aud"`);
      lines.push(local(url, 'variant', { variant: index }));
    });
    return `${lines.join('\n')}\n`;
  }

  // A fixture playlist: the lines before its first segment, each segment's
  // lines (its duration, then its address), and the lines after its last.
  async function fixturePlaylist(file) {
    const lines = (await readFile(join(FIXTURES, `${file}.m3u8`), 'utf8')).split('\n');
    const first = lines.findIndex((line) => line.startsWith('#EXTINF'));
    const last = lines.findLastIndex((line) => line.endsWith('.ts'));
    const segments = [];
    let pending = [];
    for (const line of lines.slice(first, last + 1)) {
      pending.push(line);
      if (line.endsWith('.ts')) {
        segments.push(pending);
        pending = [];
      }
    }
    return { head: lines.slice(0, first), segments, tail: lines.slice(last + 1) };
  }

  async function mediaPlaylist(url, file, owner) {
    const { head, segments, tail } = await fixturePlaylist(file);
    const lines = [...head];
    let index = 0;
    for (let round = 0; round < repeats; round++) {
      for (const segment of segments) {
        lines.push(...segment.map((line) => (line.endsWith('.ts') ? local(url, 'resource', { ...owner, resource: index++ }) : line)));
      }
    }
    return [...lines, ...tail].join('\n');
  }

  // Segment `index` of a playlist numbered on across the rounds: the
  // fixture's segment, its timestamps moved on by the rounds before it, each
  // as long as the fixture playlist says.
  async function segmentBytes(file, index) {
    const { segments } = await fixturePlaylist(file);
    const round = Math.floor(index / segments.length);
    const bytes = await readFile(join(FIXTURES, `${file}-${index % segments.length}.ts`));
    if (round === 0) return bytes;
    const seconds = segments.reduce((sum, segment) => sum + Number(/^#EXTINF:([\d.]+)/.exec(segment[0])[1]), 0);
    return shiftTimestamps(bytes, Math.round(round * seconds * TICKS_PER_S));
  }

  function infoReply(url) {
    const params = streamQuery(url);
    params.set('source_generation', String(generation));
    const tracks = SUBTITLES.map((track, index) => ({
      src: `${base(url)}/track?${params}&track=${index}`, label: track.label, language: track.language, kind: 'subtitles',
    }));
    return {
      duration: 6 * repeats,
      source: { provider: 'luna', language: url.searchParams.get('language') },
      providers: ['luna', 'nova'],
      qualities: [{ height: 108 }, { height: 180 }],
      // The fixture has no 2160p variant, so a 4k request is never honoured.
      quality_fallback: url.searchParams.get('preferred_quality') === '2160p',
      languages: [],
      tracks,
      ...info,
    };
  }

  const reply = (status, body, type) => ({ status, body, contentType: type });
  const stale = () => reply(409, 'stream source changed; reload the stream... /ᐠ - ˕ -マ', 'text/plain; charset=utf-8');
  const playlistType = 'application/vnd.apple.mpegurl';

  async function answer(url) {
    const path = url.pathname;
    if ((path === '/stream/info' || path === '/stream/anikoto') && unavailable(url)) return reply(404, '{}', 'application/json');
    if (path === '/stream/info') return reply(200, JSON.stringify(infoReply(url)), 'application/json');
    if (path === '/stream/anikoto' || path === '/stream/watch/playlist') {
      return masterStatus === 200 ? reply(200, master(url), playlistType) : reply(masterStatus, 'unavailable', 'text/plain');
    }
    const sourceGeneration = Number(url.searchParams.get('source_generation'));
    if (sourceGeneration !== generation) return stale();
    const route = path.slice(path.lastIndexOf('/') + 1);
    if (route === 'variant') {
      if (staleVariants > 0) {
        staleVariants -= 1;
        generation += 1;
        return stale();
      }
      const variant = VARIANTS[Number(url.searchParams.get('variant'))];
      return reply(200, await mediaPlaylist(url, variant.file, { variant: url.searchParams.get('variant') }), playlistType);
    }
    if (route === 'track') {
      if (staleTracks > 0) {
        staleTracks -= 1;
        generation += 1;
        return stale();
      }
      return reply(200, SUBTITLES[Number(url.searchParams.get('track'))].body, 'text/vtt; charset=utf-8');
    }
    if (route === 'resource') {
      const masterResource = url.searchParams.get('master_resource');
      const resource = url.searchParams.get('resource');
      const variant = url.searchParams.get('variant');
      if (resource === null) return reply(200, await mediaPlaylist(url, AUDIO[Number(masterResource)].file, { variant: -1, master_resource: masterResource }), playlistType);
      if (outage && Number(resource) >= 1) return reply(503, 'upstream unavailable', 'text/plain');
      const refused = segmentStatus(url);
      if (refused !== null) return reply(refused, 'upstream failed', 'text/plain');
      if (masterResource === null && Number(resource) === brokenSegment && brokenLeft > 0) {
        brokenLeft -= 1;
        return reply(brokenStatus, 'upstream failed', 'text/plain');
      }
      const file = masterResource !== null ? AUDIO[Number(masterResource)].file : VARIANTS[Number(variant)].file;
      const bytes = await segmentBytes(file, Number(resource));
      if (masterResource === null && Number(resource) === spoiledSegment && spoiledLeft > 0) {
        spoiledLeft -= 1;
        return reply(200, SPOILINGS[spoiling](bytes), 'video/mp2t');
      }
      return reply(200, bytes, 'video/mp2t');
    }
    return reply(404, 'not found', 'text/plain');
  }

  return {
    log,
    // Each answer's address and status, as the engine forwarder keeps them.
    statuses,
    get generation() {
      return generation;
    },
    set outage(on) {
      outage = on;
    },
    set masterStatus(status) {
      masterStatus = status;
    },
    set spoiledTimes(times) {
      spoiledLeft = times;
    },
    staleNow() {
      generation += 1;
    },
    // Routes every /stream request of a browser context to the testbed.
    async install(context) {
      await context.route((url) => url.href.startsWith(origin) && url.pathname.startsWith('/stream/'), async (route) => {
        const url = new URL(route.request().url());
        log.push(url);
        const { status, body, contentType } = await answer(url);
        statuses.push({ url, status });
        await beforeDelivery(url, status, route.request());
        await route.fulfill({ status, body, contentType, headers: { 'cache-control': 'no-store' } });
      });
    },
    count: (predicate) => log.filter(predicate).length,
  };
}

export const isRoute = (name) => (url) => url.pathname.endsWith(`/${name}`) || url.pathname === `/stream/${name}`;
