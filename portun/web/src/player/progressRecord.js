// What the player saves as the viewer's progress: the record for the
// continue-watching lists and the key of the resume position, for a movie or
// show episode and for an anime episode. Only sub and dub anime are saved:
// another language names no version the lists could offer again.
import { identityCacheKey } from '../clients/anime.js';
import { titleResumeKey } from '../clients/playerLinks.js';
import { saveAnimeProgress, saveWatchProgress } from '../clients/progress.js';
import { normalizeAnimeIds } from '../shared/animeIds.js';

// `playing`: { episode, language, sourceEpisode, playbackIds, episodeCount }.
// Returns { save(record, key), resumeKey, record }, or null when nothing is saved.
export function progressRecord(context, playing) {
  const { episode, language, sourceEpisode, playbackIds, episodeCount } = playing;
  const base = { title: context.title, posterUrl: context.poster, year: context.year, language };
  if (context.titleIdentity) {
    const { type, id, season } = context.titleIdentity;
    return {
      save: (record, key) => saveWatchProgress(record, key),
      resumeKey: titleResumeKey(context.titleIdentity, episode),
      record: {
        ...base, type, id, season,
        ...(type === 'tv' ? { episode, ...(episodeCount > 0 ? { episodeCount } : {}) } : {}),
      },
    };
  }
  if (language !== 'sub' && language !== 'dub') return null;
  return {
    save: (record, key) => saveAnimeProgress(record, key),
    resumeKey: `nalvo-resume-anikoto-${identityCacheKey({ ids: playbackIds })}-${episode}-${language}`,
    record: {
      ...base,
      ids: normalizeAnimeIds({ ...context.identityIds, anikotoEpisode: playbackIds.anikotoEpisode }),
      episode, sourceEpisode, season: context.season, episodeCount, format: context.format,
      parts: context.parts.map((part) => ({ id: part.start, title: context.title, ids: part.ids, episodeCount: part.end - part.start + 1 })),
    },
  };
}

// Whether the episode sits at its end: from its "ended" until the viewer
// seeks or another source starts. Every save made meanwhile (the page left
// or hidden, the next episode chosen) records the episode as completed;
// without this, the save on leaving turned a finished episode back into one
// to resume at its full length.
export function createEndMark() {
  let atEnd = false;
  return {
    reached() {
      atEnd = true;
    },
    left() {
      atEnd = false;
    },
    // What a save at `time` records of the playback.
    playback(time, duration, completed = false) {
      return { currentTime: time, duration: duration > 0 ? duration : 0, completed: completed || atEnd };
    },
  };
}
