// The playback watch: looked at once a second with what the element and
// hls.js report, it tells when an element the viewer wants playing stands
// where waiting cannot help (handled as the element's error: WebKitGTK's
// pipeline reports none where Chromium's does), and when playback stopped at
// the end of a stream whose last frames never come (the episode ends there).
// A slow provider is neither: while what the element waits for is on its
// way, however slowly, the element waits.
import { ERROR_RETRY_MAX_DELAY_MS } from './loadPolicies.js';

export const LOOK_MS = 1000;
// An element holding media right after its position that does not move on
// is stuck in a busy pipeline after this long; one whose loader has had
// nothing on its way waits for nothing after the shorter period.
export const HELD_STALL_MS = 5000;
export const UNFED_STALL_MS = 3000;
const HELD_AHEAD_S = 1;
// Longer than the look interval: one look that finds nothing on its way
// is not yet a loader that waits for nothing.
export const LOAD_IDLE_MS = 1500;
// hls.js's own states of a stream (its `inFlightFragments`) in which a
// fragment is on its way from the provider, however slowly: hls.js's load
// time-outs bound that wait. A fragment whose load failed waits for hls.js's
// own retry of it: on its way too, bounded by hls.js's retry count.
const LOADING_STATES = new Set(['KEY_LOADING', 'FRAG_LOADING']);
const WAITING_RETRY = 'FRAG_LOADING_WAITING_RETRY';
// The states in which a loaded fragment is parsed and appended, or waits to
// be loaded again after it did not parse: seconds on a busy machine, but a
// fragment that does not parse (a spoiled segment) comes back there again
// and again as hls.js retries it, from a local cache in no time: it counts
// as on its way only for so long from when it was first seen there, as long
// as hls.js waits at most between two tries of one fragment. The states in
// which a stream waits for another (its playlist, the other stream's first
// timestamps) are no load of their own: the playlists are followed by their
// events.
const APPENDING_STATES = new Set([WAITING_RETRY, 'PARSING', 'PARSED']);
export const APPEND_LIMIT_MS = ERROR_RETRY_MAX_DELAY_MS;

// What hls.js has on its way, told by what it reports of its streams at each
// look (`inFlightFragments`: a fragment loading, or being appended) and by
// its playlist events, and since when nothing was. Fragment loads that start
// and end between two looks do not count: the element moving on is what
// shows their progress, and hls.js retrying a spoiled fragment keeps
// loading it while nothing moves.
export function createLoadWatch(now) {
  const playlists = new Set();
  let lastActivity = now;
  let arriving = true;
  // Per stream, the fragment seen being appended and since when.
  const appending = new Map();
  // Per stream, the fragment whose load failed and waits for hls.js to load
  // it again.
  const reloading = new Map();

  // Whether a stream's fragment is on its way at `at`.
  function onItsWay(stream, data, at) {
    if (LOADING_STATES.has(data?.state)) return true;
    if (data?.state === WAITING_RETRY && data.frag && reloading.get(stream) === data.frag) return true;
    if (!APPENDING_STATES.has(data?.state)) return false;
    let seen = appending.get(stream);
    if (seen?.frag !== data.frag) {
      seen = { frag: data.frag, since: at };
      appending.set(stream, seen);
    }
    return at - seen.since < APPEND_LIMIT_MS;
  }

  return {
    playlistLoading(kind, at) {
      playlists.add(kind);
      lastActivity = at;
    },
    playlistDone(kind, at) {
      playlists.delete(kind);
      lastActivity = at;
    },
    // A fragment of `stream` failed: its load (`network`), which hls.js
    // tries again, or what came of it.
    fragFailed(stream, frag, network) {
      if (network) reloading.set(stream, frag);
      else reloading.delete(stream);
    },
    fragLoaded(stream) {
      reloading.delete(stream);
    },
    // The attachment hls.js lets go of takes its loads along.
    clear(at) {
      playlists.clear();
      appending.clear();
      reloading.clear();
      lastActivity = at;
    },
    // How long nothing has been on its way at `at`: 0 while a playlist
    // loads, hls.js reports a fragment on its way (`inFlight`), or a retry
    // of the page's is ahead (`retrying`).
    idleFor(at, { inFlight = {}, retrying = false } = {}) {
      const streams = Object.entries(inFlight ?? {}).map(([stream, data]) => onItsWay(stream, data, at));
      arriving = streams.some(Boolean) || playlists.size > 0;
      if (arriving || retrying) {
        lastActivity = at;
        return 0;
      }
      return Math.max(0, at - lastActivity);
    },
    // Whether the last look found data on its way (a retry ahead is none).
    get arriving() {
      return arriving;
    },
  };
}

// How long the element must stand still for waiting to be of no help, or 0
// while waiting can help. `armed`: the viewer wants it playing (also before
// it started: WebKitGTK's element at times never starts, with its first
// frames in, or with nothing on its way, and only attaching it anew starts
// it; while its first frames are on their way it waits). Media held right
// after its position, not seeking, with nothing more on its way: the
// pipeline, handed what it cannot decode, stopped there.
// Otherwise the element waits for data: only once the loader has had
// nothing on its way for a while does that data not come (WebKitGTK drops
// the frames after a hole hls.js bridged over a spoiled segment while
// hls.js counts them as given), unless the element stands at the end of a
// stream whose last segment is in, which the end check ends. Short of its
// last segment, the end is no end: the element may stand within the end
// slack of a duration that shrank to what was appended.
export function stallPeriod({ armed, seeking, ahead, idleMs, nearEnd, complete }) {
  if (!armed) return 0;
  const unfed = idleMs >= LOAD_IDLE_MS;
  // While more is on its way, media held is no proof of a stuck pipeline:
  // Chromium's, run dry a few times by a slow provider, asks for more
  // buffered before it plays on, and waits for the next segment.
  if (!seeking && ahead >= HELD_AHEAD_S) return unfed ? HELD_STALL_MS : 0;
  return unfed && !(nearEnd && complete) ? UNFED_STALL_MS : 0;
}

// Playing, or wanted playing by the viewer.
const meantToMove = ({ armed, seeking, paused }) => armed || (!seeking && !paused);

// Playback stopped at the end of a stream whose last segment is in the
// buffer: the element stands within the end slack, playing, or, where the
// viewer wants it playing (`armed`), also paused or seeking there (WebKitGTK's
// element, attached anew after a recovery, may seek into the missing last
// frames for good).
const stoppedAtEnd = (seen) => seen.complete && !seen.ended && seen.nearEnd && meantToMove(seen);

// Each look: `{ now, position, armed, seeking, paused, ended, ahead, idleMs,
// nearEnd, complete }` (`ahead`: seconds of media held right after the
// position). Returns 'ended' once playback stood at the end of a complete
// stream since the look before, 'stalled' once the element stood still and
// stuck for the whole stall period (then counting again from there),
// 'standing' while an element the viewer wants playing stands still playing
// or seeking (it waits, whether or not it said so), else null.
export function createPlaybackWatch() {
  let previous = null;
  let stuck = { at: NaN, since: 0 };
  return function look(seen) {
    // Stood still through the whole look while meant to move: a look that
    // comes between the viewer's play and the element's first step is no
    // stop.
    const stoodStill = previous !== null && meantToMove(previous) && previous.position === seen.position;
    previous = seen;
    if (stoodStill && stoppedAtEnd(seen)) return 'ended';
    const period = stallPeriod(seen);
    if (!period || seen.position !== stuck.at) {
      stuck = { at: seen.position, since: seen.now };
      return stoodStill && seen.armed && !seen.paused ? 'standing' : null;
    }
    if (seen.now - stuck.since >= period) {
      stuck = { at: seen.position, since: seen.now };
      return 'stalled';
    }
    return stoodStill && seen.armed && !seen.paused ? 'standing' : null;
  };
}

// Seconds of media held right after `position` (a range that starts at most
// a tenth of a second past it), holes not bridged.
export function heldAhead(buffered, position) {
  for (let i = 0; i < buffered.length; i++) {
    if (buffered.start(i) <= position + 0.1 && buffered.end(i) > position) return buffered.end(i) - position;
  }
  return 0;
}
