// The show episode picker: the show's seasons from its details, the episodes
// of the selected season, and the player address of the chosen episode.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { buildTitlePlayerUrl } from '../clients/playerLinks.js';
import { watchDetails, watchSeason } from '../clients/watchClient.js';
import { withMessageSuffix } from '../shared/messages.js';
import { isAbortError } from '../shared/requests.js';
import { selectShowSeason, showSeasonList } from './episodePlan.js';
import { EpisodeGrid, PickerFrame } from './pickerFrame.jsx';
import { SeasonTabs } from './seasonTabs.jsx';

function seasonTabLabel(season) {
  if (season.number === 0) return 'specials';
  const year = typeof season.airDate === 'string' ? season.airDate.slice(0, 4) : '';
  return `season ${season.number}${year ? ` · ${year}` : ''}`;
}

export function ShowEpisodePicker({
  visible, embedded = false, id, title, posterUrl, year, initialSeason, currentSeason, currentEpisode, language,
  resume, onClose, onPlay,
}) {
  const [seasons, setSeasons] = useState({ id: null, list: [], failed: false, loaded: false });
  const [selected, setSelected] = useState(initialSeason ?? null);
  const [episodes, setEpisodes] = useState({ key: null, list: [], failed: false });

  useEffect(() => {
    if (!visible) return undefined;
    const controller = new AbortController();
    watchDetails('tv', id, controller.signal).then((details) => {
      const list = showSeasonList(details.seasons);
      setSeasons({ id, list, failed: false, loaded: true });
      setSelected((current) => selectShowSeason(list, current));
    }, (error) => {
      if (isAbortError(error) || controller.signal.aborted) return;
      setSeasons({ id, list: [], failed: true, loaded: true });
      setSelected((current) => current ?? 1);
    });
    return () => controller.abort();
  }, [visible, id]);

  const episodeKey = `${id}|${selected}`;
  useEffect(() => {
    if (!visible || selected === null || selected === undefined) return undefined;
    const controller = new AbortController();
    watchSeason(id, selected, controller.signal).then((season) => {
      setEpisodes({ key: episodeKey, list: season.episodes, failed: false });
    }, (error) => {
      if (isAbortError(error) || controller.signal.aborted) return;
      setEpisodes({ key: episodeKey, list: [], failed: true });
    });
    return () => controller.abort();
  }, [visible, episodeKey]);

  const shown = episodes.key === episodeKey ? episodes.list : [];
  const numbers = useMemo(() => shown.map((episode) => episode.number), [shown]);
  const names = useMemo(() => new Map(shown.map((episode) => [episode.number, episode.name])), [shown]);
  const fetching = visible && selected !== null && episodes.key !== episodeKey;

  function choose(episode) {
    const episodeCount = Math.max(0, ...numbers);
    const url = buildTitlePlayerUrl({
      type: 'tv', id, season: selected, episode, episodeCount, title, posterUrl, year, language,
    });
    onPlay?.(url, title, posterUrl, { season: selected, episode, episodeCount });
  }

  if (!visible) return null;
  const list = seasons.id === id ? seasons.list : [];
  const label = !seasons.loaded && selected === null ? 'finding seasons...'
    : fetching && numbers.length === 0 ? 'fetching episodes...' : 'choose an episode';
  const empty = !fetching && (episodes.failed || numbers.length === 0) && episodes.key === episodeKey;
  return (
    <PickerFrame visible={visible} embedded={embedded} title={title} onClose={onClose}>
      {(scrollRef) => (
        <>
          {resume && (
            <button type="button" class="episode-selector-button episode-picker-resume" onClick={resume.onResume}>
              {resume.label}
            </button>
          )}
          {seasons.failed && seasons.id === id && (
            <p class="episode-picker-modal-label" role="status">
              {withMessageSuffix('season list could not be loaded; showing season 1')}
            </p>
          )}
          {list.length > 1 && (
            <SeasonTabs options={list.map((season) => ({
              key: String(season.number),
              label: seasonTabLabel(season),
              active: season.number === selected,
              onSelect: () => setSelected(season.number),
            }))} />
          )}
          <p class="episode-picker-modal-label">{label}</p>
          <EpisodeGrid
            numbers={numbers}
            scrollRef={scrollRef}
            isActive={(n) => selected === currentSeason && n === currentEpisode}
            onChoose={choose}
            titleOf={(n) => String(names.get(n) ?? '').toLowerCase()}
            labelOf={(n) => `episode ${n}: ${String(names.get(n) ?? '').toLowerCase()}`}
          />
          {empty && <p class="episode-picker-modal-empty">{withMessageSuffix('episode data unavailable')}</p>}
        </>
      )}
    </PickerFrame>
  );
}
