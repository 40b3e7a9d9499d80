// The rules of resuming and of the skip markers, apart from the page.

// A position worth resuming: the address's own "resume" below the duration, a
// stored one below 90 % of it, so a nearly finished episode starts over.
export function resumePosition({ given, stored, limit }) {
  const bound = limit > 0 ? limit : Infinity;
  if (Number.isFinite(given) && given > 0 && given < bound) return given;
  if (Number.isFinite(stored) && stored > 0 && stored < 0.9 * bound) return stored;
  return 0;
}

export function skipMarker(time, intro, outro) {
  if (intro && time >= intro.start && time < intro.end) return { label: 'skip intro', end: intro.end };
  if (outro && time >= outro.start && time < outro.end) return { label: 'skip outro', end: outro.end };
  return null;
}
