// The user's settings as the pages read them. The anime keys are never written
// by the pages; they take effect when present.
import { localStore } from './storage.js';

export const ANIME_ADULT_SETTING = 'animeAdultContent';
export const ANIME_LANGUAGE_SETTING = 'animePreferredLanguage';
export const ANIME_SUBTITLE_SETTING = 'animePreferredSubtitles';
export const ANIME_QUALITY_SETTING = 'animePreferredQuality';
export const WATCH_LANGUAGE_KEY = 'nalvo-watch-language';
export const ANIME_BOOLEAN_SETTINGS = Object.freeze({
  autoPlayNextEpisode: 'animeAutoPlayNextEpisode',
  autoSkipIntroOutro: 'animeAutoSkipIntroOutro',
});

const BOOLEAN_DEFAULTS = Object.freeze({ autoPlayNextEpisode: true, autoSkipIntroOutro: false });
const SUBTITLE_PREFERENCES = ['auto', 'off', 'english', 'english (forced)'];
const QUALITY_PREFERENCES = ['auto', '2160p', '1080p', '720p', '360p'];

const englishTrack = (role) => JSON.stringify({ language: 'en', label: '', role });
export const SUBTITLE_PREFERENCE_TRACKS = Object.freeze({
  auto: '',
  off: 'off',
  english: englishTrack('main'),
  'english (forced)': englishTrack('forced'),
});

export const LANGUAGE_NAMES = Object.freeze({
  en: 'english', es: 'spanish', fr: 'french', de: 'german', it: 'italian',
  pt: 'portuguese', ja: 'japanese', ko: 'korean', zh: 'chinese', hi: 'hindi',
  ta: 'tamil', te: 'telugu', kn: 'kannada', ml: 'malayalam', bn: 'bengali',
  mr: 'marathi', pa: 'punjabi', ur: 'urdu', ru: 'russian', ar: 'arabic',
  tr: 'turkish', pl: 'polish', nl: 'dutch', sv: 'swedish', th: 'thai',
  vi: 'vietnamese', id: 'indonesian', und: 'original',
});

// The clients pass their own store; the pages use the browser's.
export const isAdultContentEnabled = (store = localStore) => store.read(ANIME_ADULT_SETTING) === 'true';
export const contentMode = (store = localStore) => (isAdultContentEnabled(store) ? 'adult' : 'safe');

export function getBooleanSetting(name) {
  const key = ANIME_BOOLEAN_SETTINGS[name];
  if (!key) return false;
  const stored = localStore.read(key);
  return stored === null ? BOOLEAN_DEFAULTS[name] : stored === 'true';
}

export const getAnimeLanguage = () => (localStore.read(ANIME_LANGUAGE_SETTING) === 'dub' ? 'dub' : 'sub');

function oneOf(allowed, value) {
  return allowed.includes(value) ? value : allowed[0];
}

export const getSubtitlePreference = () => oneOf(SUBTITLE_PREFERENCES, localStore.read(ANIME_SUBTITLE_SETTING));
export const getQualityPreference = () => oneOf(QUALITY_PREFERENCES, localStore.read(ANIME_QUALITY_SETTING));

export const isLanguageCode = (text) => typeof text === 'string' && /^[a-z]{2,3}$/.test(text);

export function getWatchLanguage() {
  const stored = localStore.read(WATCH_LANGUAGE_KEY);
  return isLanguageCode(stored) ? stored : 'en';
}

export function setWatchLanguage(code) {
  if (isLanguageCode(code)) localStore.write(WATCH_LANGUAGE_KEY, code);
}

export function languageName(code) {
  if (!code) return 'original';
  return Object.hasOwn(LANGUAGE_NAMES, code) ? LANGUAGE_NAMES[code] : code;
}
