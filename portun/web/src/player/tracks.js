// How audio and subtitle tracks are described, compared and chosen against the
// viewer's stored preference. Pure functions: the page feeds them the tracks
// hls.js, the media element and the stream information report.

const LANGUAGE_NAME_CODES = new Map(Object.entries({
  english: 'en', japanese: 'ja', español: 'es', spanish: 'es', french: 'fr', français: 'fr',
  german: 'de', deutsch: 'de', portuguese: 'pt', português: 'pt', italian: 'it', italiano: 'it',
  arabic: 'ar', russian: 'ru', korean: 'ko', chinese: 'zh', indonesian: 'id', thai: 'th',
  turkish: 'tr', vietnamese: 'vi', malay: 'ms', hindi: 'hi', polish: 'pl', dutch: 'nl',
  日本語: 'ja', 한국어: 'ko', 中文: 'zh', العربية: 'ar', русский: 'ru',
}));

// ISO 639-2 bibliographic codes the platform's canonicaliser does not map.
const LEGACY_LANGUAGE_CODES = new Map(Object.entries({
  fre: 'fr', ger: 'de', chi: 'zh', dut: 'nl', cze: 'cs', rum: 'ro', gre: 'el', per: 'fa', may: 'ms',
  alb: 'sq', arm: 'hy', baq: 'eu', bur: 'my', geo: 'ka', ice: 'is', mac: 'mk', slo: 'sk', tib: 'bo', wel: 'cy',
}));

const TAG_SHAPE = /^[a-z]{2,3}(?:-[a-z0-9]{2,8})*$/;
const NO_LANGUAGE = new Set(['und', 'mul', 'zxx', 'sub', 'dub']);
const NOT_A_LANGUAGE_WORD = new Set(['sdh', 'cc', 'sub', 'dub']);

export function normalizeLanguageTag(code) {
  const text = String(code ?? '').trim().toLowerCase().replaceAll('_', '-');
  if (!TAG_SHAPE.test(text)) return '';
  const [primary, ...rest] = text.split('-');
  if (NO_LANGUAGE.has(primary)) return '';
  try {
    const [canonical] = Intl.getCanonicalLocales([LEGACY_LANGUAGE_CODES.get(primary) ?? primary, ...rest].join('-'));
    return canonical ? canonical.toLowerCase() : '';
  } catch {
    return '';
  }
}

const primaryOf = (tag) => String(tag ?? '').split('-')[0];

export function trackLanguage(language, label) {
  const direct = normalizeLanguageTag(language);
  if (direct) return direct;
  const labelText = String(label ?? '').trim();
  const firstWord = labelText.split(/[\s([]/u)[0];
  if (firstWord && !NOT_A_LANGUAGE_WORD.has(firstWord.toLowerCase())) {
    const fromLabel = normalizeLanguageTag(firstWord);
    if (fromLabel) return fromLabel;
  }
  const text = `${language ?? ''} ${labelText}`.toLowerCase();
  for (const word of text.split(/[^\p{L}\p{N}_-]+/u)) {
    const code = LANGUAGE_NAME_CODES.get(word);
    if (!code) continue;
    if (code === 'zh' && /traditional|hant/.test(text)) return 'zh-hant';
    if (code === 'zh' && /simplified|hans/.test(text)) return 'zh-hans';
    return code;
  }
  return 'und';
}

const hasWord = (text, words) => new RegExp(`\\b(?:${words})\\b`, 'i').test(text);

export function trackRole(track) {
  const label = String(track?.label ?? '');
  const kind = String(track?.kind ?? '').toLowerCase();
  const characteristics = String(track?.characteristics ?? '');
  if (track?.forced || hasWord(label, 'forced')
    || (hasWord(label, 'signs?|songs?') && !hasWord(label, 'full|dialogue'))) return 'forced';
  if (hasWord(label, 'commentary') || kind === 'commentary') return 'commentary';
  if (hasWord(label, 'audio description|descriptive') || kind === 'descriptions'
    || characteristics.includes('describes-video')) return 'description';
  if (hasWord(label, 'sdh|cc') || kind === 'captions' || characteristics.includes('describes-music-and-sound')) return 'sdh';
  return 'main';
}

// The English names of languages, built on first need: building them costs
// the page tens of milliseconds (hundreds on a busy machine), and most
// streams label their tracks, so the first frame should not wait for them.
function createEnglishNames() {
  let names;
  return () => {
    if (names === undefined) {
      try {
        names = new Intl.DisplayNames(['en'], { type: 'language' });
      } catch {
        names = null;
      }
    }
    return names;
  };
}
const englishNames = createEnglishNames();

export function languageDisplayName(tag) {
  try {
    return (englishNames()?.of(tag) ?? tag).toLowerCase();
  } catch {
    return String(tag).toLowerCase();
  }
}

const GENERIC_LABEL = /^(audio|subtitles?|captions?|unknown|und)$/i;

export function trackLabel(track, index, kindWord) {
  const label = String(track?.label ?? '').trim();
  const language = track?.language ?? 'und';
  const usable = label !== '' && !GENERIC_LABEL.test(label) && normalizeLanguageTag(label) !== language;
  if (usable) return label;
  if (language !== 'und') return languageDisplayName(language);
  return `${kindWord} ${index + 1}`;
}

export function trackPreferenceKey(track) {
  return JSON.stringify({
    language: trackLanguage(track?.language, track?.label),
    label: String(track?.label ?? '').trim().toLowerCase(),
    role: trackRole(track),
  });
}

export function parseTrackPreference(text) {
  const value = String(text ?? '');
  if (value === '' || value === 'off') return null;
  try {
    const parsed = JSON.parse(value);
    if (parsed && typeof parsed.language === 'string' && typeof parsed.label === 'string') {
      const label = parsed.label.trim().toLowerCase();
      return {
        language: trackLanguage(parsed.language, parsed.label),
        label,
        role: typeof parsed.role === 'string' && parsed.role ? parsed.role : trackRole({ label }),
      };
    }
  } catch {
    // Not JSON: maybe the older "language|label" form.
  }
  const bar = value.indexOf('|');
  if (bar < 0) return null;
  const label = value.slice(bar + 1).trim().toLowerCase();
  return { language: trackLanguage(value.slice(0, bar), label), label, role: trackRole({ label }) };
}

export function preferenceToSubDub(text, fallback) {
  const primary = primaryOf(parseTrackPreference(text)?.language);
  if (primary === 'ja') return 'sub';
  if (primary === 'en') return 'dub';
  return fallback;
}

export function languageMatch(a, b) {
  if (a === 'und' || b === 'und') return 0;
  if (a === b) return 2;
  return primaryOf(a) === primaryOf(b) ? 1 : 0;
}

const MAIN_LIKE = new Set(['main', 'sdh']);
const SPECIAL = new Set(['commentary', 'description']);

function trackScore(track, preference, kind, version, fallbackLanguage) {
  const lang = trackLanguage(track.language, track.label);
  const role = trackRole(track);
  const label = String(track.label ?? '').trim().toLowerCase();
  const p = preference;
  const a = p ? languageMatch(lang, p.language) : 0;
  const sameLabel = p !== null && p.label === label;
  const sameRole = p !== null && p.role === role;
  const bothMainLike = p !== null && MAIN_LIKE.has(p.role) && MAIN_LIKE.has(role);
  const special = SPECIAL.has(role);
  const matches = p !== null && (!special || sameRole)
    && (a > 0 || (lang === 'und' && p.language === 'und' && sameLabel));
  const fallbackMatch = languageMatch(lang, fallbackLanguage);
  if (kind === 'subtitles' && !matches && lang !== 'und' && fallbackMatch === 0) return null;
  const wantedRole = kind === 'subtitles' && version === 'dub' ? 'forced' : 'main';
  const score = matches
    ? 1000 + 50 * a + (sameRole ? 400 : bothMainLike ? 200 : 0) + (sameLabel ? 30 : 0)
    : 100 * fallbackMatch + (role === wantedRole ? 40 : 0) - (special ? 500 : 0);
  return score + (track.default ? 20 : 0);
}

// The index of the track that best fits: the viewer's explicit choice, then the
// stored preference, then the language the version implies; -1 for none.
export function pickTrack(tracks, preference, kind, version, chosenId) {
  if (kind === 'subtitles' && preference === 'off') return -1;
  const list = Array.isArray(tracks) ? tracks : [];
  if (chosenId) {
    const chosen = list.findIndex((track) => track.id === chosenId);
    if (chosen >= 0) return chosen;
  }
  const parsed = parseTrackPreference(preference);
  const fallbackLanguage = kind === 'audio' && version === 'sub' ? 'ja' : 'en';
  let best = -1;
  let bestScore = -Infinity;
  list.forEach((track, index) => {
    const score = trackScore(track, parsed, kind, version, fallbackLanguage);
    if (score !== null && score > bestScore) {
      best = index;
      bestScore = score;
    }
  });
  return best;
}

// Subtitle files listed by the stream information: the subtitle and caption
// kinds only, each address once.
export function subtitleFilesFrom(reply) {
  const items = Array.isArray(reply?.tracks) ? reply.tracks : [];
  const seen = new Set();
  const files = [];
  for (const item of items) {
    if (!item || typeof item.src !== 'string' || item.src === '' || seen.has(item.src)) continue;
    const kind = typeof item.kind === 'string' ? item.kind.trim().toLowerCase() || 'subtitles' : 'subtitles';
    if (kind !== 'subtitles' && kind !== 'captions') continue;
    seen.add(item.src);
    const label = typeof item.label === 'string' ? item.label.trim() : '';
    files.push({
      id: item.src,
      src: item.src,
      label,
      language: trackLanguage(item.language, label),
      kind,
      default: item.default === true,
      forced: item.forced === true,
      characteristics: '',
    });
  }
  return files;
}

// Menu labels of the subtitle list, with the role and, for repeated labels,
// the origin marked.
export function subtitleMenuLabels(tracks) {
  const base = tracks.map((track, index) => {
    let label = trackLabel(track, index, 'subtitles');
    const role = trackRole(track);
    if (role === 'forced' && !/forced|signs?|songs?/i.test(label)) label += ' (forced)';
    if (role === 'sdh' && !/sdh|cc|captions/i.test(label)) label += ' (cc)';
    return label;
  });
  const counts = new Map();
  for (const label of base) counts.set(label.toLowerCase(), (counts.get(label.toLowerCase()) ?? 0) + 1);
  return base.map((label, index) => {
    if (counts.get(label.toLowerCase()) < 2) return label;
    const origin = tracks[index].src ? 'external' : 'embedded';
    const sameOrigin = tracks.filter((t, i) => base[i].toLowerCase() === label.toLowerCase()
      && Boolean(t.src) === Boolean(tracks[index].src));
    const position = sameOrigin.length > 1 ? ` ${sameOrigin.indexOf(tracks[index]) + 1}` : '';
    return `${label} (${origin}${position})`;
  });
}
