// A seek to the end of an episode. WebKitGTK's media pipeline (the program's
// window), sought while it plays to the very end, past its last buffered
// frame, at times reports position 0 with its end of stream, ignores that
// end and rewinds to the start. So a seek to the end is never handed to the
// element as such: the element is sought to its last buffered frame, or,
// while the end is not yet buffered (where the last frame is not known), to
// where the end slack starts, and the player ends the episode there itself,
// as it does for playback that stops short of the end.

// Playback that stops this close to the end of a stream whose last segment is
// in the buffer has reached the end: the last frames of a recording may be
// missing, or fall short of the duration its playlist gives, and the element
// then waits there for good.
export const END_SLACK_S = 1.5;
// How far before the end of the buffered media its last frame is taken to
// start: several video frames, and more than one audio frame.
const LAST_FRAME_S = 0.2;
// The pipeline's rewind lands at the start, never merely short of the end.
const REWIND_LIMIT_S = 0.5;

// Where the element is sought for a seek to `target` in a stream lasting
// `duration`, and whether that seek ends the episode. `complete`: the
// stream's last segment is in the buffer.
export function seekPlacement(video, target, duration, complete) {
  if (!(Number.isFinite(duration) && duration > 0)) return { position: target, ends: false };
  const last = bufferedLastFrame(video, duration, complete);
  if (last !== null) return target < last ? { position: target, ends: false } : { position: last, ends: true };
  if (target < duration - LAST_FRAME_S) return { position: target, ends: false };
  return { position: Math.max(0, duration - END_SLACK_S), ends: true };
}

// Where the last frame of a stream whose end is buffered starts, or null.
function bufferedLastFrame(video, duration, complete) {
  const ranges = video.buffered;
  const end = ranges?.length ? ranges.end(ranges.length - 1) : 0;
  return complete && end > duration - END_SLACK_S ? Math.max(0, end - LAST_FRAME_S) : null;
}

// Whether the element stands at the start while the player's seek to the end
// is still under way: the pipeline's rewind, not a seek of the viewer's.
export function rewoundFrom(video, endTarget) {
  return endTarget !== null && endTarget > REWIND_LIMIT_S && video.currentTime < REWIND_LIMIT_S;
}
