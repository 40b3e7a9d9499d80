// When an element the viewer wants playing stands still for good, which the
// player then handles as the element's error: WebKitGTK's pipeline reports
// none where Chromium's does.

// An element holding media past its position may take a while to go on in a
// busy pipeline; one whose loader has nothing on its way waits for nothing.
export const HELD_STALL_MS = 5000;
export const UNFED_STALL_MS = 3000;
const HELD_AHEAD_S = 1;
// Longer than the watch's look interval, so that a load started and ended
// between two looks still counts.
const LOAD_IDLE_MS = 1500;

// How far past its position the element holds media, holes included.
function heldPast(video) {
  const ranges = video.buffered;
  return ranges.length ? ranges.end(ranges.length - 1) - video.currentTime : 0;
}

// How long the element must stand still where it is for waiting to be of no
// help, or 0 while waiting can help. It holds media more than a second past
// its position (right after it, or past a hole a segment it could not read
// left), and is not seeking: the pipeline, handed a segment it cannot
// decode, stopped there. Or the loader has had nothing on its way for a
// while (`loadIdleMs`) short of the end the end check looks after
// (`nearEnd`): what the element waits for will not come (WebKitGTK drops
// the frames after a hole hls.js bridged over a spoiled segment, while
// hls.js counts them as given).
export function stallPeriod(video, { loadIdleMs, nearEnd }) {
  if (!video.seeking && heldPast(video) >= HELD_AHEAD_S) return HELD_STALL_MS;
  return loadIdleMs >= LOAD_IDLE_MS && !nearEnd ? UNFED_STALL_MS : 0;
}

// A clock of how long the element has stood at one position while it looked
// stuck: true once that lasted `period` (0: not stuck), then counting again
// from there.
export function createStallWatch() {
  let stall = { at: -1, since: 0 };
  return function stoodStill(now, position, period) {
    if (!period || position !== stall.at) {
      stall = { at: position, since: now };
      return false;
    }
    if (now - stall.since < period) return false;
    stall = { at: position, since: now };
    return true;
  };
}
