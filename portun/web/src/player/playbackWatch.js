// The playback watch: looked at once a second with what the element and
// hls.js report, it tells when an element the viewer wants playing stands
// where waiting cannot help (handled as the element's error: WebKitGTK's
// pipeline reports none where Chromium's does), and when playback stopped at
// the end of a stream whose last frames never come (the episode ends there).
// A slow provider is neither: while what the element waits for is on its
// way, however slowly, the element waits.

export const LOOK_MS = 1000;
// An element holding media right after its position that does not move on
// is stuck in a busy pipeline after this long; one whose loader has had
// nothing on its way waits for nothing after the shorter period.
export const HELD_STALL_MS = 5000;
export const UNFED_STALL_MS = 3000;
const HELD_AHEAD_S = 1;
// Longer than the look interval, so that a load that started and ended
// between two looks still counts.
export const LOAD_IDLE_MS = 1500;
// hls.js's own states of a stream (its `inFlightFragments`) in which a
// fragment, a playlist it needs, or its own retry is on its way: loading,
// parsing and appending included, which on a busy machine take seconds.
const BUSY_STATES = new Set([
  'KEY_LOADING', 'FRAG_LOADING', 'FRAG_LOADING_WAITING_RETRY', 'WAITING_TRACK', 'PARSING', 'PARSED',
  'WAITING_INIT_PTS', 'WAITING_LEVEL',
]);

// Whether hls.js reports anything of its streams on its way.
export const streamsBusy = (inFlight) => Object.values(inFlight ?? {}).some((data) => BUSY_STATES.has(data?.state));

// What hls.js has on its way, told by its events and by what it reports of
// its streams: the playlists being loaded, and when anything last was.
export function createLoadWatch(now) {
  const playlists = new Set();
  let lastActivity = now;
  return {
    // A fragment or a playlist started, moved on (loaded, parsed,
    // appended) or ended.
    activity(at) {
      lastActivity = at;
    },
    playlistLoading(kind, at) {
      playlists.add(kind);
      lastActivity = at;
    },
    playlistDone(kind, at) {
      playlists.delete(kind);
      lastActivity = at;
    },
    // The attachment hls.js lets go of takes its loads along.
    clear(at) {
      playlists.clear();
      lastActivity = at;
    },
    // How long nothing has been on its way at `at`: 0 while a playlist
    // loads, hls.js reports a stream `busy`, or a retry of the page's is
    // ahead (`retrying`).
    idleFor(at, { busy = false, retrying = false } = {}) {
      if (busy || retrying || playlists.size) {
        lastActivity = at;
        return 0;
      }
      return Math.max(0, at - lastActivity);
    },
  };
}

// How long the element must stand still for waiting to be of no help, or 0
// while waiting can help. `armed`: the viewer wants it playing and it has
// played in this source (WebKitGTK's element waits paused for its first
// frames a while, which is no stall). Media held right after its position,
// not seeking: the pipeline, handed what it cannot decode, stopped there.
// Otherwise the element waits for data: only once the loader has had
// nothing on its way for a while does that data not come (WebKitGTK drops
// the frames after a hole hls.js bridged over a spoiled segment while
// hls.js counts them as given), short of the end the end check looks after.
export function stallPeriod({ armed, seeking, ahead, idleMs, nearEnd }) {
  if (!armed) return 0;
  if (!seeking && ahead >= HELD_AHEAD_S) return HELD_STALL_MS;
  return idleMs >= LOAD_IDLE_MS && !nearEnd ? UNFED_STALL_MS : 0;
}

// Playback stopped at the end of a stream whose last segment is in the
// buffer: the element plays, yet stands within the end slack.
const stoppedAtEnd = ({ complete, ended, seeking, paused, nearEnd }) => complete && !ended && !seeking && !paused && nearEnd;

// Each look: `{ now, position, armed, seeking, paused, ended, ahead, idleMs,
// nearEnd, complete }` (`ahead`: seconds of media held right after the
// position). Returns 'ended' once playback stood at the end of a complete
// stream since the look before, 'stalled' once the element stood still and
// stuck for the whole stall period (then counting again from there), else
// null.
export function createPlaybackWatch() {
  let previous = null;
  let stuck = { at: NaN, since: 0 };
  return function look(seen) {
    const stoodStill = previous !== null && previous.position === seen.position;
    previous = seen;
    if (stoodStill && stoppedAtEnd(seen)) return 'ended';
    const period = stallPeriod(seen);
    if (!period || seen.position !== stuck.at) {
      stuck = { at: seen.position, since: seen.now };
      return null;
    }
    if (seen.now - stuck.since < period) return null;
    stuck = { at: seen.position, since: seen.now };
    return 'stalled';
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
