// The player's view of the media element, derived from the element, from
// hints the stream code gives (ready, buffering and why, retrying after an
// outage, duration until the media knows its own, ended where the element
// waited at the end of a stream) and from the message of a player that gave
// up (the course's: shown exactly while it stays given up). A new record only when
// a shown field changes, so time updates do not re-render the page.

export const INITIAL_HINTS = Object.freeze({
  sourceReady: false, buffering: true, bufferingReason: 'waiting', retrying: false, arriving: true, durationHint: 0, logicalOffset: 0,
  ended: false,
});

const COMPARED = ['status', 'sourceReady', 'buffering', 'bufferingReason', 'paused', 'ended', 'seeking', 'duration',
  'volume', 'muted', 'playbackRate', 'error', 'retrying', 'arriving', 'hasData'];

const clamp = (value, low, high) => Math.min(Math.max(value, low), high);

// Whether the episode shows paused: WebKitGTK's element pauses itself while
// it seeks where it has no data, and plays on once the seek is done; while
// the viewer wants it playing, that is a wait, not a pause, for the controls
// and for the play key alike.
export const shownPaused = (video, wantsPlay) => (video?.paused ?? true) && !(video?.seeking && wantsPlay);

// `message`: what the player said as it gave up ('' while it has not);
// `wantsPlay`: the viewer wants the episode to play.
export function deriveMediaState(video, hints, { message = '', wantsPlay = false } = {}) {
  const readyState = video?.readyState ?? 0;
  const sourceReady = hints.sourceReady || readyState > 0;
  const known = sourceReady && readyState > 0;
  const offset = hints.logicalOffset || 0;
  const elementDuration = video?.duration;
  let duration = 0;
  if (known && Number.isFinite(elementDuration) && elementDuration > 0) duration = elementDuration + offset;
  else if (hints.durationHint > 0) duration = hints.durationHint + offset;
  const currentTime = known ? (video.currentTime || 0) + offset : 0;
  const error = String(message ?? '').trim();
  const paused = shownPaused(video, wantsPlay);
  const playing = Boolean(video && !paused && !video.ended);
  const seeking = Boolean(video?.seeking);
  const ended = Boolean(video?.ended || hints.ended);
  let buffering = Boolean(hints.buffering);
  if (buffering && hints.bufferingReason === 'waiting' && playing && !seeking && readyState >= 3) buffering = false;
  let status;
  if (error) status = 'error';
  else if (!sourceReady || readyState === 0) status = 'loading';
  else if (ended) status = 'ended';
  else if (paused) status = 'paused';
  else if (buffering) status = ['stalled', 'waiting'].includes(hints.bufferingReason) ? hints.bufferingReason : 'buffering';
  else status = 'playing';
  return {
    status,
    sourceReady,
    buffering,
    bufferingReason: buffering ? hints.bufferingReason || '' : '',
    playing,
    paused,
    ended,
    seeking,
    currentTime,
    duration,
    progress: duration > 0 ? clamp((currentTime / duration) * 100, 0, 100) : 0,
    volume: 100 * clamp(video?.volume ?? 1, 0, 1),
    muted: video?.muted ?? false,
    playbackRate: video?.playbackRate || 1,
    renderedWidth: video?.videoWidth ?? 0,
    renderedHeight: video?.videoHeight ?? 0,
    readyState,
    networkState: video?.networkState ?? 0,
    hasData: readyState >= 2,
    error,
    // The loads failed for want of an answer and are being tried again.
    retrying: !error && Boolean(hints.retrying),
    // Data is on its way: a wait is the stream arriving slowly.
    arriving: hints.arriving !== false,
  };
}

export const mediaStateChanged = (previous, next) => !previous || COMPARED.some((key) => previous[key] !== next[key]);
