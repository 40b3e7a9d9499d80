// The anime episode picker: season tabs, the episode buttons of the selected
// season (counted from its parts, the anikoto episode list or the episode
// count routes), and the automatic choice of the episode the page asked for.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { fetchAnikotoEpisodes, getAnimeEpisodeCount } from '../clients/anime.js';
import { pickEpisodeCount } from '../clients/animeLists.js';
import { buildAnimePlayerUrl } from '../clients/playerLinks.js';
import { hasAnimeIds, normalizeAnimeIds } from '../shared/animeIds.js';
import { clampEpisodeCount } from '../shared/episodeNumbers.js';
import { withMessageSuffix } from '../shared/messages.js';
import { isFilmFormat } from '../shared/titleText.js';
import {
  animeSeasonList, baseEpisodeCount, episodeNumbers, locateEpisode, partsTotal, selectAnimeSeason, selectedTitle,
} from './episodePlan.js';
import { EpisodeGrid, PickerFrame } from './pickerFrame.jsx';
import { SeasonTabs } from './seasonTabs.jsx';

const NO_LOAD = { key: null, loading: false, done: false, count: 0, episodes: [], parts: [] };

// Counts the selected title's episodes; resolves to what the picker shows.
async function countEpisodes(selected, base) {
  const { parts, ids } = selected;
  if (parts.length > 1) {
    const counted = await Promise.all(parts.map(async (part) => ({
      ...part,
      episodeCount: pickEpisodeCount(part.episodeCount, await getAnimeEpisodeCount(part.ids).catch(() => 0)),
    })));
    return { count: clampEpisodeCount(partsTotal(counted)), episodes: [], parts: counted };
  }
  if (ids.anikoto) {
    const episodes = await fetchAnikotoEpisodes(ids).catch(() => []);
    if (episodes.length > 0) {
      const largest = Math.max(...episodes.map((e) => e.number));
      return { count: clampEpisodeCount(Math.max(base, largest)), episodes, parts };
    }
  }
  const count = pickEpisodeCount(base, await getAnimeEpisodeCount(ids).catch(() => 0));
  return { count: clampEpisodeCount(count), episodes: [], parts };
}

function seasonLabel(season, index) {
  const number = Number.isFinite(season.number) ? season.number : index + 1;
  return `season ${number}${season.year ? ` · ${season.year}` : ''}`;
}

export function AnimeEpisodePicker(props) {
  const {
    visible, seasons, seasonsLoading = false, metadataUnavailable = false, posterUrl, initialEpisode,
    embedded = false, initialSeasonId, currentEpisode, initialLanguage = 'sub', resume, onClose, onPlay,
  } = props;
  const [chosenId, setChosenId] = useState(initialSeasonId);
  const [load, setLoad] = useState(NO_LOAD);
  // The season whose episodes have loaded at least once since the picker
  // opened: until then its numbers stay hidden while a load runs.
  const [loadedSeason, setLoadedSeason] = useState(null);
  const played = useRef(false);
  const generation = useRef(0);

  const list = useMemo(() => animeSeasonList(seasons, seasonsLoading), [seasons, seasonsLoading]);
  const season = selectAnimeSeason(list, chosenId);
  const selected = selectedTitle(season, props);
  const base = baseEpisodeCount(selected);
  const seasonIdentity = season ? `season:${season.id ?? list.indexOf(season)}` : 'title';
  const selectionKey = JSON.stringify([season?.id ?? null, selected.ids, selected.format, selected.episodeCount,
    selected.parts.map((part) => [part.episodeCount, part.ids])]);

  useEffect(() => {
    generation.current += 1;
    if (!visible) {
      setChosenId(initialSeasonId);
      setLoad(NO_LOAD);
      setLoadedSeason(null);
      played.current = false;
      return;
    }
    const mine = generation.current;
    if (isFilmFormat(selected.format) || !(hasAnimeIds(selected.ids) || selected.parts.some((p) => hasAnimeIds(p.ids)))) {
      setLoad({ ...NO_LOAD, key: selectionKey, done: true, count: base, parts: selected.parts });
      setLoadedSeason(seasonIdentity);
      return;
    }
    setLoad({ ...NO_LOAD, key: selectionKey, loading: true, count: base, parts: selected.parts });
    countEpisodes(selected, base).then((result) => {
      if (generation.current !== mine) return;
      setLoad({ key: selectionKey, loading: false, done: true, ...result });
      setLoadedSeason(seasonIdentity);
    });
  }, [visible, selectionKey]);

  const current = load.key === selectionKey;
  const splitInParts = load.parts.length > 1;
  const count = current ? load.count : 0;
  const numbers = useMemo(() => {
    if (!current || (seasonsLoading && list.length === 0)) return [];
    if (load.loading && (loadedSeason !== seasonIdentity || (load.episodes.length === 0 && count === 0))) return [];
    return episodeNumbers({ episodes: load.episodes, splitInParts, count, initialEpisode });
  }, [current, load, count, seasonsLoading, list.length, initialEpisode, splitInParts, loadedSeason, seasonIdentity]);

  function choose(n) {
    if (!Number.isSafeInteger(n) || n < 0) return;
    const anikotoEpisode = load.episodes.find((e) => e.number === n);
    if (n === 0 && !anikotoEpisode?.anikotoEpisodeId) return;
    let sourceEpisode = n;
    let ids = selected.ids;
    if (splitInParts) {
      const located = locateEpisode(n, load.parts);
      if (!located) return;
      sourceEpisode = located.sourceEpisode;
      if (hasAnimeIds(located.ids)) ids = located.ids;
    }
    if (anikotoEpisode?.anikotoEpisodeId) ids = normalizeAnimeIds({ ...ids, anikotoEpisode: anikotoEpisode.anikotoEpisodeId });
    const url = buildAnimePlayerUrl({
      title: selected.title, posterUrl, ids, episode: n, season: season?.number, sourceEpisode, episodeCount: count,
      year: selected.year, format: selected.format, language: initialLanguage, parts: splitInParts ? load.parts : undefined,
    });
    onPlay?.(url, selected.title, posterUrl);
  }

  useEffect(() => {
    if (!visible || seasonsLoading || !current || played.current) return;
    if (!Number.isSafeInteger(initialEpisode) || initialEpisode <= 0) return;
    const enough = !selected.ids.anikoto && !splitInParts && count >= initialEpisode;
    if (!load.done && !enough) return;
    played.current = true;
    choose(initialEpisode);
  });

  if (!visible) return null;
  const findingSeasons = seasonsLoading && list.length === 0;
  const fetching = (load.loading || !current) && numbers.length === 0;
  const label = findingSeasons ? 'finding seasons...' : fetching ? 'fetching episodes...' : 'choose an episode';
  const inInitialSeason = season === selectAnimeSeason(list, initialSeasonId);
  return (
    <PickerFrame visible={visible} embedded={embedded} title={selected.title} onClose={onClose}>
      {(scrollRef) => (
        <>
          {resume && (
            <button type="button" class="episode-selector-button episode-picker-resume" onClick={resume.onResume}>
              {resume.label}
            </button>
          )}
          {metadataUnavailable && (
            <p class="episode-picker-modal-label" role="status">
              {withMessageSuffix('season metadata could not be refreshed; shown seasons may be incomplete or outdated')}
            </p>
          )}
          {list.length > 1 && (
            <SeasonTabs options={list.map((s, index) => ({
              key: String(s.id ?? index),
              label: seasonLabel(s, index),
              active: s === season,
              onSelect: () => {
                if (s === season) return;
                played.current = false;
                setChosenId(s.id);
              },
            }))} />
          )}
          <p class="episode-picker-modal-label">{label}</p>
          <EpisodeGrid
            numbers={numbers}
            scrollRef={scrollRef}
            isActive={(n) => inInitialSeason && n === currentEpisode}
            onChoose={choose}
          />
          {current && !load.loading && numbers.length === 0 && !findingSeasons && (
            <p class="episode-picker-modal-empty">{withMessageSuffix('episode data unavailable')}</p>
          )}
        </>
      )}
    </PickerFrame>
  );
}
