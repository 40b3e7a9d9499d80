// The stream engine answers 409 when a playlist or segment belongs to a source
// generation it has since replaced. The player then reloads the same address,
// which brings the new generation; a source that keeps going stale is given up
// after four reloads unless it played for ten seconds in between.

export const MAX_STALE_RELOADS = 4;
export const STALE_RELOAD_DELAY_MS = 250;
const PROGRESS_TO_RESET_S = 10;
const SUBTITLE_DETAILS = new Set(['subtitleTrackLoadError', 'subtitleTrackLoadTimeOut']);

function isSubtitleError(data) {
  return SUBTITLE_DETAILS.has(data?.details) || data?.frag?.type === 'subtitle' || data?.context?.type === 'subtitleTrack';
}

export const errorStatus = (data) => data?.response?.code ?? data?.networkDetails?.status;

// `reload()` runs after the delay, if the controller is still in use.
export function createReloadController({ reload, beforeReload = () => {}, setTimer = setTimeout, clearTimer = clearTimeout }) {
  let reloads = 0;
  let progressSeconds = 0;
  let pending = null;
  let lastTime = null;
  let disposed = false;
  return {
    recover(data) {
      if (disposed || data?.type !== 'networkError' || isSubtitleError(data)) return false;
      if (pending) return true;
      if (errorStatus(data) !== 409 || reloads >= MAX_STALE_RELOADS) return false;
      reloads += 1;
      progressSeconds = 0;
      beforeReload();
      pending = setTimer(() => {
        pending = null;
        if (!disposed) reload();
      }, STALE_RELOAD_DELAY_MS);
      return true;
    },
    progress(time) {
      const step = lastTime === null ? 0 : time - lastTime;
      lastTime = time;
      if (pending || !(step > 0 && step <= 2)) return;
      progressSeconds += step;
      if (progressSeconds >= PROGRESS_TO_RESET_S) reloads = 0;
    },
    get reloads() {
      return reloads;
    },
    dispose() {
      disposed = true;
      if (pending) clearTimer(pending);
      pending = null;
    },
  };
}
