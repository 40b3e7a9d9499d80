// Tracks the media element itself exposes: its audio tracks when it plays the
// stream without hls.js, and in-band text tracks (captions carried in the
// video, or the renditions of natively played HLS). hls.js renditions and the
// page's own subtitle files are listed elsewhere and left out here.

const TEXT_KINDS = new Set(['subtitles', 'captions']);
const plain = (text) => String(text ?? '').trim().toLowerCase();
const same = (a, b) => plain(a) === plain(b);
// hls.js lists a rendition without a language as "und"; its text track has none.
const sameLanguage = (a, b) => same(plain(a) === 'und' ? '' : a, plain(b) === 'und' ? '' : b);

export const nativeTrackId = (track, index) => `native:${[track.id || index, track.language ?? '', track.label ?? ''].join(':')}`;

export function nativeAudioTrack(track, index) {
  return {
    id: nativeTrackId(track, index),
    label: track.label ?? '',
    language: track.language ?? '',
    kind: track.kind ?? '',
    nativeTrack: track,
    default: track.kind === 'main',
    forced: false,
    characteristics: '',
  };
}

export function nativeTextTrack(track, index) {
  return {
    id: nativeTrackId(track, index),
    label: track.label ?? '',
    language: track.language ?? '',
    kind: track.kind,
    nativeTrack: track,
    default: false,
    forced: false,
    characteristics: '',
  };
}

// The element's subtitle and caption tracks that are neither one of the page's
// own track elements nor the text track hls.js made for one of its renditions
// (same name and language).
export function inBandTextTracks(textTracks, ownTracks, renditions) {
  const own = new Set(ownTracks);
  const list = [];
  Array.from(textTracks).forEach((track, index) => {
    if (!TEXT_KINDS.has(track.kind) || own.has(track)) return;
    if (renditions.some((r) => same(r.label, track.label) && sameLanguage(r.language, track.language))) return;
    list.push(nativeTextTrack(track, index));
  });
  return list;
}

export const nativeAudioTracks = (audioTracks) => Array.from(audioTracks ?? [], nativeAudioTrack);

// Enables exactly the chosen audio track; the element plays the enabled one.
export function enableAudioTrack(tracks, index) {
  tracks.forEach((track, i) => {
    const enabled = i === index;
    if (track.nativeTrack.enabled !== enabled) track.nativeTrack.enabled = enabled;
  });
}

// Reports the element's audio tracks (only while `currentHls()` gives none:
// hls.js reports its own renditions) and its in-band text tracks, whenever the
// element lists or changes them. Returns the function that stops watching.
export function watchMediaTracks(video, currentHls, { onAudio, onText }) {
  const audioTracks = video.audioTracks ?? null;
  const reportAudio = () => {
    if (!currentHls()) onAudio(nativeAudioTracks(audioTracks));
  };
  const reportText = () => onText();
  const audioEvents = audioTracks ? ['addtrack', 'removetrack', 'change'] : [];
  video.addEventListener('loadedmetadata', reportAudio);
  for (const name of audioEvents) audioTracks.addEventListener(name, reportAudio);
  video.textTracks.addEventListener('addtrack', reportText);
  video.textTracks.addEventListener('removetrack', reportText);
  return () => {
    video.removeEventListener('loadedmetadata', reportAudio);
    for (const name of audioEvents) audioTracks.removeEventListener(name, reportAudio);
    video.textTracks.removeEventListener('addtrack', reportText);
    video.textTracks.removeEventListener('removetrack', reportText);
  };
}
