// The rules of resuming and of the skip markers, apart from the page.

// A position worth resuming: the address's own "resume" below the duration, a
// stored one below 90 % of it, so a nearly finished episode starts over.
export function resumePosition({ given, stored, limit }) {
  const bound = limit > 0 ? limit : Infinity;
  if (Number.isFinite(given) && given > 0 && given < bound) return given;
  if (Number.isFinite(stored) && stored > 0 && stored < 0.9 * bound) return stored;
  return 0;
}

// Where a source starts loading, once its playlist's duration is known: the
// resume position the rule keeps for that duration. With no duration known
// nothing is vouched for, and loading starts at 0:00.
export function loadStart({ given, stored, duration }) {
  if (!(Number.isFinite(duration) && duration > 0)) return 0;
  return resumePosition({ given, stored, limit: duration });
}

// The position a stored resume record holds: its "currentTime" when that is a
// number (NaN for anything else: a damaged record, another build's format).
export function storedPosition(text) {
  try {
    const value = JSON.parse(text ?? 'null');
    return typeof value?.currentTime === 'number' ? value.currentTime : NaN;
  } catch {
    return NaN;
  }
}

export function skipMarker(time, intro, outro) {
  if (intro && time >= intro.start && time < intro.end) return { label: 'skip intro', end: intro.end };
  if (outro && time >= outro.start && time < outro.end) return { label: 'skip outro', end: outro.end };
  return null;
}
