// When the media element may be sought. WebKitGTK's media pipeline, sought
// while it prerolls (before its source can play), blocked the page's process
// for good in a GStreamer event; there a source also loads from its start
// (see prerollsFromStart). The element is sought once it can play, or, where
// a source may start loading past its start, when it holds nothing at its own
// position, so that nothing prerolls there, and holds the target.

// WebKitGTK's media pipeline (the program's window) stalls for good when a
// stream's first appended segment is not its first (a resume past the start:
// no metadata ever comes), and blocks its page when sought while it
// prerolls. There a source loads from its start, and is sought once it can
// play.
export function prerollsFromStart(userAgent = globalThis.navigator?.userAgent ?? '') {
  return /AppleWebKit/.test(userAgent) && !/Chrome\/|Chromium\//.test(userAgent);
}

// Whether `video` holds media at `time`.
export function holds(video, time) {
  for (let i = 0; i < video.buffered.length; i++) {
    if (video.buffered.start(i) <= time + 0.1 && video.buffered.end(i) > time) return true;
  }
  return false;
}

export function createSeekGate(video, fromStart = prerollsFromStart()) {
  // The element could play its current source once: it may be sought.
  let prerolled = false;
  const gate = {
    // A new source (or the element's resource emptied): its pipeline prerolls anew.
    reset() {
      prerolled = false;
    },
    get prerolled() {
      if (video.readyState >= 3) prerolled = true;
      return prerolled;
    },
    // Whether a pending seek's target may be loaded before the element can play.
    mayLoadAhead: () => gate.prerolled || !fromStart,
    maySeek(target) {
      if (gate.prerolled) return true;
      return !fromStart && video.readyState >= 1 && !holds(video, video.currentTime) && holds(video, target);
    },
    // Whether playback may start: not before the element can play where a
    // playing element waiting at the start is moved over a gap by hls.js.
    mayPlay: () => !fromStart || video.readyState >= 3,
  };
  return gate;
}
