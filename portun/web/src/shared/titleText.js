// Search text, title ranking, formats, categories and ratings of catalogue entries.

export function normalizeSearchText(text) {
  if (text === undefined || text === null) return '';
  return String(text)
    .normalize('NFKD')
    .replace(/\p{M}+/gu, '')
    .toLocaleLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

// Lower is better; -1 means no match. All arguments are already normalised.
export function rankTitleMatch(title, searchText, query, words = query.split(' ')) {
  if (query === '' || query === title) return 0;
  if (title.startsWith(query)) return 1;
  if (words.every((word) => title.includes(word))) return 2;
  if (searchText.startsWith(query)) return 3;
  const everything = `${title} ${searchText}`;
  if (words.every((word) => everything.includes(word))) return 4;
  return -1;
}

const upper = (format) => String(format ?? '').trim().toUpperCase();

export function isFilmFormat(format) {
  const normalized = upper(format);
  return normalized === 'MOVIE' || normalized === 'MUSIC';
}

const containsWord = (text, words) => new RegExp(`\\b(?:${words.join('|')})\\b`).test(text);

const FORMAT_CATEGORIES = { MOVIE: 'movie', MUSIC: 'music', OVA: 'ova', OAD: 'ova', ONA: 'ona' };

export function classifyAnimeCategory(format, title = '') {
  const kind = upper(format);
  const name = String(title ?? '').toLowerCase();
  if (Object.hasOwn(FORMAT_CATEGORIES, kind)) return FORMAT_CATEGORIES[kind];
  if (kind === 'SPECIAL' || containsWord(name, ['special', 'recap', 'summary', 'digest', 'kanwa'])) {
    return containsWord(name, ['recap', 'summary', 'digest']) ? 'recap' : 'special';
  }
  if (containsWord(name, ['movie', 'gekijouban', 'film'])) return 'movie';
  if (containsWord(name, ['ova', 'oad'])) return 'ova';
  if (containsWord(name, ['ona'])) return 'ona';
  if (kind === 'TV' || kind === 'TV_SHORT') return 'main-season';
  return 'unknown';
}

// A score out of 10 with one decimal; 0-100 scores are scaled down.
export function normalizeRating(score) {
  if (typeof score !== 'number' || !Number.isFinite(score) || score <= 0) return undefined;
  const outOfTen = Math.min(score > 10 ? score / 10 : score, 10);
  return Math.round(outOfTen * 10) / 10;
}
