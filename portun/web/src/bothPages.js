// The module both pages share; its exports are the only seam between them.
// It sits above the folders it gathers, so their imports run one way:
// components -> clients -> shared, and tv -> shared.
import './shared/theme.css';
import './components/components.css';
import './tv/tv.css';
import { installRestartNotice } from './components/restartNotice.js';
import { installToasts } from './components/toasts.js';
import { installPolyfills } from './shared/polyfills.js';
import { watchPageFetches } from './shared/secretRefusal.js';

installPolyfills();
installToasts();
watchPageFetches();
installRestartNotice();

export { MESSAGE_SUFFIX, SELECTION_SUFFIX, withMessageSuffix, RequestError } from './shared/messages.js';
export {
  readLocal, writeLocal, removeLocal, readSession, writeSession, removeSession,
} from './shared/storage.js';
export {
  ANIME_ADULT_SETTING, ANIME_LANGUAGE_SETTING, ANIME_SUBTITLE_SETTING, ANIME_QUALITY_SETTING,
  ANIME_BOOLEAN_SETTINGS, WATCH_LANGUAGE_KEY, SUBTITLE_PREFERENCE_TRACKS, LANGUAGE_NAMES,
  isAdultContentEnabled, contentMode, getBooleanSetting, getAnimeLanguage,
  getSubtitlePreference, getQualityPreference, isLanguageCode, getWatchLanguage,
  setWatchLanguage, languageName,
} from './shared/settings.js';
export {
  toAbsoluteUrl, pageUrl, playerPageUrl, cataloguePageUrl, storageKey,
} from './shared/pages.js';
export {
  ANIME_ID_KEYS, normalizePositiveId, normalizeAnilistId, normalizeAnimeIds, mergeAnimeIds,
  hasAnimeIds, hasPlayableAnimeIds, setAnimeIdParams,
} from './shared/animeIds.js';
export {
  normalizeSearchText, rankTitleMatch, isFilmFormat, classifyAnimeCategory, normalizeRating,
} from './shared/titleText.js';
export { PROXY_KEY_SCRAMBLE, encodeProxyKey } from './shared/proxyKey.js';
export { MAX_EPISODE } from './shared/episodeNumbers.js';
export { coverImageUrl, proxyApiUrl } from './shared/proxyRoutes.js';
export {
  identityCacheKey, resolveAnimeIdentity, queryAnilist, fetchKitsuAnime, searchKitsu, fetchAnikotoEpisodes,
  getAnimeEpisodeCount, loadAnimeFeed, searchAnime, configureAnimeEndpoints, resetAnimeCaches,
} from './clients/anime.js';
export {
  ANILIST_MEDIA_FIELDS,
} from './clients/animeEntries.js';
export {
  pickEpisodeCount, leadingCountedParts, mergeAnimeLists, rankSearchResults,
} from './clients/animeLists.js';
export {
  watchHome, watchDiscover, watchSearch, watchDetails, watchSeason, nextSeasonNumber,
} from './clients/watchClient.js';
export {
  buildAnimePlayerUrl, buildTitlePlayerUrl, parseTitleParams, setTitleParams, titleResumeKey,
} from './clients/playerLinks.js';
export {
  ANIME_PROGRESS_KEY, WATCH_PROGRESS_KEY, ANIME_PROGRESS_EVENT, WATCH_PROGRESS_EVENT,
  readAnimeProgress, saveAnimeProgress, findAnimeInProgress, animeResumeLabel, animeResumeUrl,
  readWatchProgress, saveWatchProgress, findTitleInProgress, titleResumeLabel, progressLanguageName, titleResumeUrl,
} from './clients/progress.js';
export { isTvUserAgent, isTvMode } from './tv/tvHead.js';
export { TV_MODE_KEY, detectTvMode, initTvMode, tvBack } from './tv/tvMode.js';
export {
  FOCUSABLE_SELECTOR, isVisibleForFocus, activeModal, focusableElements, focusFirst, firstCanvas,
} from './tv/focus.js';
export { handleTvKey } from './tv/keys.js';
export {
  Icon, iconComponent, iconMarkup, IconCheckCircle2, IconChevronBottom, IconArrowLeft, IconFullScreen,
  IconMagnifyingGlass2, IconBubbleText, IconPlay, IconPause, IconVolumeFull, IconVolumeHalf, IconVolumeMinimum,
  IconVolumeOff, IconBack10s, IconForwards10s, IconDownsize,
} from './components/icons.jsx';
export { getScrollContainer, getScrollTop, setScrollTop } from './components/scroll.js';
export { useModal } from './components/modal.js';
export { useVirtualGrid } from './components/virtualGrid.js';
export { useTabPill, SeasonTabs } from './components/seasonTabs.jsx';
export { AnimeEpisodePicker } from './components/animeEpisodePicker.jsx';
export { ShowEpisodePicker } from './components/showEpisodePicker.jsx';
export { installToasts, notify } from './components/toasts.js';
