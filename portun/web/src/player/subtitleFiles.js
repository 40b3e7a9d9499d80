// Subtitle files named by the stream information are fetched through the
// local server (as WebVTT) and attached as track elements. A 409 means the
// addresses belong to a replaced source: the page asks for fresh stream
// information once per source before it gives the track up.
import { toAbsoluteUrl } from '../shared/pages.js';
import { trackLabel } from './tracks.js';

export const SUBTITLE_TIMEOUT_MS = 20000;

// Resolves to {objectUrl} or {status} (status undefined for a network error or
// time-out); rejects only when aborted by the caller.
export async function downloadSubtitle(src, signal, fetchImpl = globalThis.fetch) {
  const own = new AbortController();
  const forward = () => own.abort();
  signal.addEventListener('abort', forward, { once: true });
  const timer = setTimeout(() => own.abort(), SUBTITLE_TIMEOUT_MS);
  try {
    const response = await fetchImpl(toAbsoluteUrl(src), { signal: own.signal });
    if (!response.ok) return { status: response.status };
    return { objectUrl: URL.createObjectURL(await response.blob()) };
  } catch (error) {
    if (signal.aborted) throw error;
    return { status: undefined };
  } finally {
    clearTimeout(timer);
    signal.removeEventListener('abort', forward);
  }
}

export function subtitleTrackElement(track, index, objectUrl) {
  const element = document.createElement('track');
  element.dataset.trackId = track.id;
  element.kind = track.kind === 'captions' ? 'captions' : 'subtitles';
  element.src = objectUrl;
  element.label = `external ${trackLabel(track, index, 'subtitles')}`;
  element.srclang = track.language || 'und';
  return element;
}

// Shows the chosen text track to the caption renderer ("hidden"), disables the
// others. Returns whether the chosen one can show cues now.
export function applySubtitleTrack(video, track, hls) {
  if (hls) {
    hls.subtitleDisplay = false;
    hls.subtitleTrack = Number.isInteger(track?.hlsIndex) ? track.hlsIndex : -1;
  }
  if (Number.isInteger(track?.hlsIndex)) return true;
  const element = track?.src ? video.querySelector(`track[data-track-id="${CSS.escape(track.id)}"]`) : null;
  const chosen = track?.nativeTrack ?? element?.track ?? null;
  for (const text of video.textTracks) {
    if (text.kind !== 'subtitles' && text.kind !== 'captions') continue;
    const mode = text === chosen ? 'hidden' : 'disabled';
    if (text.mode !== mode) text.mode = mode;
  }
  if (!track) return false;
  return Boolean(track.nativeTrack) || element?.readyState === 2;
}
