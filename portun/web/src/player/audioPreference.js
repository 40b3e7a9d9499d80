// The audio the page prefers before the viewer chooses on this source: what
// they chose before, kept where it cannot override what the address asks for.
// An anime's last choice holds for the version (sub or dub) it was made in; a
// movie's or show's is kept per title, and without one the title's language
// (the address's, or the watch language) chooses.
import { readLocal, writeLocal } from '../shared/storage.js';
import { ANIME_AUDIO_KEY } from './streamQuery.js';
import { preferenceToSubDub, trackPreferenceKey } from './tracks.js';

export const AUDIO_BY_VERSION = Object.freeze({ sub: 'nalvo-anime-audio-sub', dub: 'nalvo-anime-audio-dub' });
export const TITLE_AUDIO_KEY = 'nalvo-title-audio';
// As many titles as the continue-watching list keeps.
const TITLE_AUDIO_LIMIT = 200;

const languagePreference = (language) => trackPreferenceKey({ language, label: '' });

// The last choice made in a sub or dub, else that version's language.
export function versionAudioPreference(version) {
  const stored = readLocal(AUDIO_BY_VERSION[version] ?? '');
  return stored || languagePreference(version === 'dub' ? 'en' : 'ja');
}

// The last anime audio choice while it belongs to the version playing: a
// Japanese choice does not make a dub play Japanese on a source that has both.
export function animeAudioPreference(version) {
  const stored = readLocal(ANIME_AUDIO_KEY) ?? '';
  return preferenceToSubDub(stored, version) === version ? stored : versionAudioPreference(version);
}

function titleChoices() {
  try {
    const value = JSON.parse(readLocal(TITLE_AUDIO_KEY) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

// A movie's or show's audio when nothing was chosen for it: its language's.
export const titleLanguageAudio = (language) => (language ? languagePreference(language) : '');

// `title` is "movie:<id>" or "tv:<id>".
export function titleAudioPreference(title, language) {
  const stored = titleChoices()[title];
  if (typeof stored === 'string' && stored) return stored;
  return titleLanguageAudio(language);
}

// The newest choice is kept last; the oldest titles go first.
export function rememberTitleAudio(title, preference) {
  const choices = titleChoices();
  delete choices[title];
  if (preference) choices[title] = preference;
  const titles = Object.keys(choices);
  for (const old of titles.slice(0, Math.max(0, titles.length - TITLE_AUDIO_LIMIT))) delete choices[old];
  writeLocal(TITLE_AUDIO_KEY, JSON.stringify(choices));
}
