// The catalogue page: tabs, search, the poster grid, the continue-watching
// card and the episode pickers; choosing a title goes to the player.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { resolveAnimeIdentity } from '../clients/anime.js';
import { buildAnimePlayerUrl, buildTitlePlayerUrl } from '../clients/playerLinks.js';
import {
  animeResumeLabel, animeResumeUrl, findAnimeInProgress, findTitleInProgress, progressLanguageName, titleResumeLabel,
  titleResumeUrl,
} from '../clients/progress.js';
import { mergeAnimeIds, normalizeAnimeIds } from '../shared/animeIds.js';
import { withMessageSuffix } from '../shared/messages.js';
import { getAnimeLanguage } from '../shared/settings.js';
import { isFilmFormat } from '../shared/titleText.js';
import {
  CATALOG_TABS, SEARCH_PLACEHOLDERS, cardOf, continueWatching, shownAnime, shownTitles, showsAnime, showsTitles, tabItems,
} from './catalogItems.js';
import { CatalogSection, CatalogTabs } from './catalogSection.jsx';
import {
  ADULT_CHANGED_EVENT, useAnimeSearch, useFeeds, useProgressLists, useTitleSearch,
} from './catalogState.js';
import { ContinueWatchingCard } from './continueWatchingCard.jsx';
import { useEpisodePickers } from './lazyDialogs.js';
import { createPrewarmer } from './prewarm.js';

const prewarm = createPrewarmer();

function ResumeCard({ choice, onGo }) {
  if (!choice) return null;
  const { kind, record } = choice;
  const caption = kind === 'anime'
    ? `${animeResumeLabel(record)} · ${record.language}`
    : `${titleResumeLabel(record)} · ${progressLanguageName(record)}`;
  const address = kind === 'anime' ? animeResumeUrl(record) : titleResumeUrl(record);
  return (
    <ContinueWatchingCard title={record.title} posterUrl={record.posterUrl} caption={caption}
      onResume={() => onGo(address)} />
  );
}

// The texts of the shown parts whose service is not configured: each names
// the settings it needs and where the README explains them.
function missingSettings(tab, anime, titles) {
  return [showsTitles(tab) && titles.notConfigured, showsAnime(tab) && anime.notConfigured].filter(Boolean);
}

function emptyText(tab, anime, titles) {
  const missing = missingSettings(tab, anime, titles);
  if (missing.length > 0) return missing.join(' ');
  if (tab === 'anime' && anime.failed) return withMessageSuffix('failed to fetch anime data');
  if ((tab === 'movies' || tab === 'shows') && titles.failed) return withMessageSuffix('failed to fetch movies and shows');
  if (tab === 'all' && titles.failed && anime.failed) return withMessageSuffix('failed to fetch movies and shows');
  return withMessageSuffix('no matches were found');
}

// `feeds`: the feed loads the page's script started before rendering (optional).
export function CatalogApp({ feeds } = {}) {
  const [tab, setTab] = useState('all');
  const [query, setQuery] = useState('');
  const [resets, setResets] = useState(0);
  const { anime, titles, reloadAnime } = useFeeds(feeds);
  const progress = useProgressLists();
  const animeSearch = useAnimeSearch(query, tab, resets);
  const titleSearch = useTitleSearch(query, tab);
  const [animePicker, setAnimePicker] = useState(null);
  const [showPicker, setShowPicker] = useState(null);
  const identityRequest = useRef(0);
  const text = query.trim();

  useEffect(() => {
    const onAdultChanged = () => {
      setQuery('');
      setResets((count) => count + 1);
      reloadAnime();
    };
    window.addEventListener(ADULT_CHANGED_EVENT, onAdultChanged);
    return () => window.removeEventListener(ADULT_CHANGED_EVENT, onAdultChanged);
  }, [reloadAnime]);

  const lists = useMemo(() => ({
    anime: showsAnime(tab) ? shownAnime(anime.list, animeSearch.list, text) : [],
    movies: shownTitles(titles.movie, titleSearch.byType.movie, text),
    shows: shownTitles(titles.tv, titleSearch.byType.tv, text),
  }), [tab, anime.list, animeSearch.list, titles.movie, titles.tv, titleSearch.byType, text]);
  const items = useMemo(() => tabItems(tab, lists, text), [tab, lists, text]);

  const getCard = useCallback((index) => (items[index] ? cardOf(items[index], {
    tab,
    findAnime: (entry) => findAnimeInProgress(progress.anime, entry),
    findTitle: (title) => findTitleInProgress(progress.watch, title),
  }) : null), [items, tab, progress]);

  const goToPlayer = useCallback((address) => {
    identityRequest.current += 1;
    setAnimePicker(null);
    setShowPicker(null);
    prewarm(address);
    window.location.assign(address);
  }, []);

  const openAnime = useCallback((entry) => {
    const record = findAnimeInProgress(progress.anime, entry);
    if (isFilmFormat(entry.format)) {
      goToPlayer(record ? animeResumeUrl(record) : buildAnimePlayerUrl({
        title: entry.title, posterUrl: entry.posterUrl, ids: entry.ids, episode: 1, episodeCount: 1,
        language: getAnimeLanguage(), year: entry.year, format: entry.format,
      }));
      return;
    }
    const request = ++identityRequest.current;
    setAnimePicker({ entry, record });
    resolveAnimeIdentity({ ids: entry.ids, title: entry.title, year: entry.year, format: entry.format }).then((identity) => {
      if (!identity || identityRequest.current !== request) return;
      setAnimePicker((open) => {
        if (!open || open.entry.key !== entry.key) return open;
        const ids = mergeAnimeIds(open.entry.ids, normalizeAnimeIds(identity.ids));
        const episodes = Number.isSafeInteger(identity.episodes) && identity.episodes > 0 && !(open.entry.episodeCount > 1)
          ? identity.episodes : open.entry.episodeCount;
        return {
          ...open,
          entry: {
            ...open.entry,
            ids,
            anilistId: ids.anilist ? Number(ids.anilist) : open.entry.anilistId,
            malId: ids.mal ? Number(ids.mal) : open.entry.malId,
            year: open.entry.year ?? (Number.isSafeInteger(identity.year) ? identity.year : undefined),
            format: open.entry.format ?? (typeof identity.format === 'string' ? identity.format : undefined),
            episodeCount: episodes,
          },
        };
      });
    }, () => {});
  }, [progress, goToPlayer]);

  const onSelect = useCallback((index) => {
    const item = items[index];
    if (!item) return;
    if (item.kind === 'anime') {
      openAnime({ ...item.anime, key: item.key });
      return;
    }
    const { title } = item;
    const record = findTitleInProgress(progress.watch, title);
    if (title.type === 'tv') {
      setShowPicker({ title, record });
      return;
    }
    goToPlayer(record ? titleResumeUrl(record) : buildTitlePlayerUrl({
      type: 'movie', id: title.id, title: title.title, posterUrl: title.posterUrl ?? title.posterSmallUrl, year: title.year,
    }));
  }, [items, progress, openAnime, goToPlayer]);

  const animeShown = showsAnime(tab);
  const titlesShown = showsTitles(tab);
  const searching = (animeShown && animeSearch.searching) || (titlesShown && titleSearch.searching);
  const loaded = (!animeShown || anime.loaded) && (!titlesShown || titles.loaded);
  const showSkeleton = items.length === 0 && ((text === '' && !loaded) || searching);
  const placeholder = loaded || items.length > 0 ? SEARCH_PLACEHOLDERS[tab] : 'fetching titles...';
  let statusMessage = '';
  if (searching) statusMessage = 'searching...';
  else if (text === '' && !loaded && items.length > 0) statusMessage = 'fetching more titles...';
  const emptyMessage = loaded && !searching && items.length === 0 ? emptyText(tab, anime, titles) : '';
  const resume = text === '' ? continueWatching(tab, progress.anime, progress.watch) : null;
  // With posters shown, a part that is not configured still says so above them.
  const setupNotice = text === '' && items.length > 0 ? missingSettings(tab, anime, titles) : [];

  const animeOpen = animePicker?.entry;
  const animeRecord = animePicker?.record;
  const showOpen = showPicker?.title;
  const showRecord = showPicker?.record;
  const pickers = useEpisodePickers(Boolean(animeOpen || showOpen));
  const { AnimeEpisodePicker, ShowEpisodePicker } = pickers ?? {};
  return (
    <>
      <CatalogSection
        id="catalog"
        inputId="catalog-search"
        visible
        query={query}
        placeholder={placeholder}
        onQueryChange={setQuery}
        showSkeleton={showSkeleton}
        items={items}
        getCard={getCard}
        onSelect={onSelect}
        emptyMessage={emptyMessage}
        statusMessage={statusMessage}
        topbarExtra={<CatalogTabs tabs={CATALOG_TABS} active={tab} onSelect={setTab} />}
        beforeGrid={(
          <>
            {setupNotice.map((notice) => <p class="no-results setup-notice" key={notice}>{notice}</p>)}
            <ResumeCard choice={resume} onGo={goToPlayer} />
          </>
        )}
      />
      {pickers && <AnimeEpisodePicker
        visible={Boolean(animeOpen)}
        title={animeOpen?.title}
        posterUrl={animeOpen?.posterUrl}
        ids={animeOpen?.ids}
        anilistId={animeOpen?.anilistId}
        malId={animeOpen?.malId}
        year={animeOpen?.year}
        format={animeOpen?.format}
        episodeCount={animeOpen?.episodeCount}
        initialEpisode={0}
        initialLanguage={animeRecord?.language ?? getAnimeLanguage()}
        resume={animeRecord ? {
          label: `${animeResumeLabel(animeRecord)} · ${animeRecord.language}`,
          onResume: () => goToPlayer(animeResumeUrl(animeRecord)),
        } : undefined}
        onClose={() => {
          identityRequest.current += 1;
          setAnimePicker(null);
        }}
        onPlay={(address) => goToPlayer(address)}
      />}
      {pickers && <ShowEpisodePicker
        visible={Boolean(showOpen)}
        id={showOpen?.id}
        title={showOpen?.title}
        posterUrl={showOpen?.posterUrl ?? showOpen?.posterSmallUrl}
        year={showOpen?.year}
        initialSeason={showRecord?.season}
        currentSeason={showRecord?.season}
        currentEpisode={showRecord?.episode}
        language={showRecord?.language}
        resume={showRecord ? {
          label: `${titleResumeLabel(showRecord)} · ${progressLanguageName(showRecord)}`,
          onResume: () => goToPlayer(titleResumeUrl(showRecord)),
        } : undefined}
        onClose={() => setShowPicker(null)}
        onPlay={(address) => goToPlayer(address)}
      />}
    </>
  );
}
