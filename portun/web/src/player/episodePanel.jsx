// The episode control: the current season and episode, and a panel with the
// shared episode picker. A pick in the current season changes the episode in
// place; another season is another page.
import { AnimeEpisodePicker } from '../components/animeEpisodePicker.jsx';
import { ShowEpisodePicker } from '../components/showEpisodePicker.jsx';

function pickedEpisode(url) {
  const params = new URL(url, window.location.href).searchParams;
  return { episode: Number(params.get('episode')), season: Number(params.get('season') ?? 1) };
}

export function EpisodeControl({ player, view, menu }) {
  const { context } = player;
  const open = menu.openMenu === 'episodes';
  const show = context.titleIdentity?.type === 'tv' ? context.titleIdentity : null;
  const season = show ? show.season : context.season || 1;
  const confirmed = view.confirmedEpisode;
  const onPlay = (url) => {
    const picked = pickedEpisode(url);
    menu.setOpenMenu(null);
    if (picked.season === season) player.flow.changeEpisode(picked.episode);
    else window.location.assign(url);
  };
  const picker = show ? (
    <ShowEpisodePicker visible embedded id={show.id} title={context.title} posterUrl={context.poster} year={context.year}
      initialSeason={season} currentSeason={season} currentEpisode={view.episode} language={view.language} onPlay={onPlay}
      onClose={() => menu.setOpenMenu(null)} />
  ) : (
    <AnimeEpisodePicker visible embedded title={context.title} type="anime" posterUrl={context.poster} initialSeasonId={1}
      currentEpisode={view.episode} initialLanguage={view.language === 'dub' ? 'dub' : 'sub'}
      seasons={[{
        id: 1, number: season, title: context.title, ids: context.identityIds, format: context.format, year: context.year,
        episodeCount: Math.max(view.episodeCount ?? context.episodeCount, view.episode),
        ...(context.parts.length > 1 ? {
          parts: context.parts.map((part) => ({ title: context.title, ids: part.ids, episodeCount: part.end - part.start + 1 })),
        } : {}),
      }]}
      onPlay={onPlay} onClose={() => menu.setOpenMenu(null)} />
  );
  return (
    <div class="player-control-popover player-episode-control">
      <button type="button" class={`player-selector-selected${open ? ' is-open' : ''}`} aria-haspopup="listbox"
        aria-expanded={open ? 'true' : 'false'} data-menu-trigger="episodes"
        onClick={(event) => {
          event.stopPropagation();
          menu.setOpenMenu(open ? null : 'episodes');
        }}>
        {show ? `s${season} ` : ''}ep {confirmed > 0 ? confirmed : view.episode || '?'}
      </button>
      <div class={`player-selector-options player-episode-panel${open ? ' is-open' : ''}`} role="dialog"
        aria-label="choose a season and episode" aria-hidden={open ? undefined : 'true'}>
        <strong class="player-episode-title">{context.title}</strong>
        {open && picker}
      </div>
    </div>
  );
}
