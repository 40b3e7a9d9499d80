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
