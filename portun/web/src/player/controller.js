// The player page's state outside the component tree: the playback context,
// the stream information, the attached source with its tracks, and what the
// media element reports. The page renders `view` and calls the actions.
import { notify } from '../components/toasts.js';
import { identityCacheKey } from '../clients/anime.js';
import { isFilmFormat } from '../shared/titleText.js';
import { RequestError, isNotConfigured, withMessageSuffix } from '../shared/messages.js';
import { getAnimeLanguage, getBooleanSetting, getQualityPreference, setWatchLanguage } from '../shared/settings.js';
import { RESTARTED_TEXT, secretRefused } from '../shared/secretRefusal.js';
import { readLocal } from '../shared/storage.js';
import { recordStreamDiagnostic } from './diagnostics.js';
import { INITIAL_HINTS, deriveMediaState, mediaStateChanged, shownPaused } from './mediaState.js';
import { progressRecord } from './progressRecord.js';
import { rewriteAddress } from './query.js';
import { applyQualityLevel, pickQualityLevel, qualitySettingUnavailable } from './quality.js';
import { createQualityPolicy } from './qualityPolicy.js';
import { createSeekCourse } from './seekCourse.js';
import { createSeekGate, holds } from './seekGate.js';
import { attachStreamSource, loadHls } from './streamSource.js';
import { DUB_UNAVAILABLE, readStreamInfo, unavailableMessage } from './streamInfo.js';
import { createStreamInfoRequests } from './streamInfoRequests.js';
import { episodeSource, streamParams, streamSourceUrl } from './streamQuery.js';
import { createTrackState } from './trackState.js';
import { createEpisodeFlow } from './episodeFlow.js';

export function createPlayerController({ video, context, onView }) {
  const titleMode = Boolean(context.titleIdentity);
  const s = {
    episode: context.episode,
    language: context.language,
    provider: context.provider,
    anikotoEpisode: context.identityIds.anikotoEpisode ?? '',
    infoRevision: 0,
    sourceKey: null,
    source: null,
    sourceGeneration: 0,
    hints: { ...INITIAL_HINTS },
    durationHintSet: false,
    // Counts the requests to play and pause: a refusal of an older play()
    // says nothing of what the viewer wants now.
    playRequest: 0,
    switching: '',
    destroyed: false,
    Hls: undefined,
    // The last stream information that came, and the query it answers.
    infoReply: null,
    // The engine's text naming the missing settings once it said that no
    // provider is configured; it replaces every "unavailable" text.
    notConfigured: '',
    // The engine said that no provider has the dub asked for.
    dubMissing: false,
    // The episode's duration as last known: a new source of the same
    // episode (a switch) knows none until its playlist comes, and a key that
    // seeks by tenths of the episode is not to be lost meanwhile.
    episodeDuration: 0,
  };
  let tracks = null;
  const gate = createSeekGate(video);
  let view = {
    media: deriveMediaState(video, s.hints),
    info: null,
    infoLoading: false,
    episode: s.episode,
    language: s.language,
    provider: s.provider,
    quality: { options: [], selected: -1, active: -1, automatic: -1 },
    switching: '',
  };
  const setView = (patch) => {
    view = { ...view, ...patch };
    onView(view);
  };

  const playback = () => episodeSource(context, s.episode, s.anikotoEpisode);
  const playbackKey = () => {
    const { sourceEpisode, playbackIds } = playback();
    return [context.titleKey, s.episode, sourceEpisode, playbackIds.anilist ?? 0, playbackIds.mal ?? 0,
      playbackIds.anikotoEpisode ?? ''].join('|');
  };
  const course = createSeekCourse(video, {
    episode: playbackKey(),
    maySeek: (target) => gate.maySeek(target),
    complete: () => Boolean(s.source?.complete?.()),
    onEndReached: ({ again }) => flow.endHere({ again }),
  });
  const playbackContext = () => `${playbackKey()}|${s.language}`;
  const quality = createQualityPolicy({ playbackContext });
  const infoRequests = createStreamInfoRequests();
  const queryFor = (language, qualityRequest = quality.request(), provider = s.provider) => {
    const { sourceEpisode, playbackIds } = playback();
    return streamParams({ ...context, episode: s.episode, sourceEpisode, playbackIds }, language, qualityRequest, provider);
  };
  const currentQuery = () => queryFor(s.language);

  // --- media state -------------------------------------------------------
  function syncMediaState(hints = {}) {
    const { once, ...rest } = hints;
    if (once && s.durationHintSet) delete rest.durationHint;
    if (once && rest.durationHint) s.durationHintSet = true;
    s.hints = { ...s.hints, ...rest };
    const media = deriveMediaState(video, s.hints, { message: course.message, wantsPlay: course.playWanted });
    if (media.duration > 0) s.episodeDuration = media.duration;
    flow.refreshMarker(media);
    if (mediaStateChanged(view.media, media)) {
      setView({ media });
      tracks?.checkMissingEnglish();
    } else view.media = media;
  }

  // Once a request has met the refusal of a Nalvo started again, whatever
  // failed says that: no other reason is worth a retry. The element stops
  // where it is, through the course, which holds it paused (WebKitGTK's
  // element does not hold a pause while it seeks) and takes that pause for
  // nobody's: no button says it plays over an episode that cannot.
  function fail(text) {
    course.giveUp(secretRefused() ? RESTARTED_TEXT : text);
    syncMediaState({ buffering: false, retrying: false });
  }

  // The source gives up: a source without 4k where one is left and
  // `fallback` allows it, else the message.
  function giveUp(text, { fallback }) {
    if (fallback && fallbackFrom4k()) return;
    fail(text);
  }

  // --- 4k ------------------------------------------------------------------
  function notify4kFallback() {
    if (video.paused || video.readyState < 2) return;
    if (!quality.tellFallback(`${identityCacheKey({ ids: playback().playbackIds })}|${s.episode}`)) return;
    notify('warning', '4k is unavailable; playing the best available quality', undefined, 5000);
  }

  // The language stays what the viewer is watching in: only the quality falls back.
  function fallbackFrom4k() {
    if (!quality.giveUp4k()) return false;
    refresh();
    return true;
  }

  // --- stream information --------------------------------------------------
  function loadInfo() {
    const query = currentQuery();
    const key = query ? `${query}#${s.infoRevision}#${quality.requestKey()}` : null;
    const taken = infoRequests.load(key, query, {
      begin() {
        s.infoReply = null;
        s.dubMissing = false;
        s.durationHintSet = false;
        syncMediaState({ durationHint: 0 });
        flow.setMarkers(null, null);
        setView({ infoLoading: true });
      },
      ready(reply, elapsedMs) {
        s.infoReply = { query: query.toString(), reply };
        infoReady(reply, elapsedMs);
      },
      failed: infoFailed,
      settled() {
        setView({ infoLoading: false });
        tracks.checkMissingEnglish();
      },
    });
    if (taken && !query) setView({ infoLoading: false });
  }

  function infoReady(reply, elapsedMs) {
    recordStreamDiagnostic('stream_info_ready', { elapsedMs, tracks: Array.isArray(reply?.tracks) ? reply.tracks.length : 0 });
    const info = readStreamInfo(reply);
    if (info.duration > 0) syncMediaState({ durationHint: info.duration });
    flow.setMarkers(info.intro, info.outro);
    quality.infoArrived(info);
    notify4kFallback();
    tracks.setSubtitleFiles(reply);
    setView({ info });
    if (titleMode) {
      if (info.sourceLanguage && info.sourceLanguage !== 'und' && info.sourceLanguage !== s.language) {
        notifyPreference('audio', 'selected audio is unavailable for this title');
      }
    } else if (readLocal('animePreferredLanguage') !== null && s.language === getAnimeLanguage()
      && info.sourceLanguage && info.sourceLanguage !== s.language) {
      notifyPreference('audio', 'selected audio is unconfirmed');
    }
  }

  function infoFailed(error, elapsedMs) {
    recordStreamDiagnostic('stream_info_error', {
      elapsedMs,
      code: error instanceof RequestError ? error.code : 'STREAM_INFO_UNKNOWN',
      status: error?.status,
      message: withMessageSuffix('stream information request failed'),
    });
    if (isNotConfigured(error)) {
      // Nothing can play until a provider is named: say which settings,
      // whatever the playlist request reported first. The source stops
      // too: its loader would only repeat a request refused the same way,
      // and its 4k fallback would start it over, taking the error screen
      // and its "try again" away from under the viewer.
      s.notConfigured = error.message;
      stopSource();
      fail(error.message);
    } else if (!view.media.sourceReady && error instanceof RequestError && error.status === 404) {
      s.dubMissing = error.code === DUB_UNAVAILABLE && s.language === 'dub';
      fail(unavailable(404));
    }
  }

  const shownNotices = new Set();
  function notifyPreference(key, message) {
    if (shownNotices.has(key)) return;
    shownNotices.add(key);
    notify('warning', message, undefined, 4000);
  }

  function checkQualitySetting() {
    const setting = getQualityPreference();
    if (qualitySettingUnavailable(setting, view.quality.options)) notifyPreference(`quality:${setting}`, 'unavailable');
  }

  const unavailable = (status) => s.notConfigured || unavailableMessage(status, {
    provider: s.provider, titleType: context.titleIdentity?.type, format: context.format, dubMissing: s.dubMissing,
  });
  // The error screen offers the sub when only the dub is missing.
  const offerSub = () => Boolean(view.media.error) && s.dubMissing && !s.provider && !s.switching;

  // --- source --------------------------------------------------------------
  function resetForSource(url) {
    flow.leaveSource();
    infoRequests.endDiscovery();
    setView({ available4kSource: '' });
    quality.clearFallback();
    shownNotices.clear();
    tracks.resetForSource(url);
    // The information can come before the source is attached (hls.js is
    // still loading when an engine answers from its cache): the subtitle
    // files it listed belong to this source as well.
    if (s.infoReply && s.infoReply.query === currentQuery()?.toString()) tracks.setSubtitleFiles(s.infoReply.reply);
    s.sourceGeneration += 1;
    s.durationHintSet = false;
    s.hints = { ...INITIAL_HINTS, buffering: Boolean(url) };
    setView({ quality: { options: [], selected: -1, active: -1, automatic: -1 } });
  }

  // Ends the attached source's loads; "try again" attaches it anew.
  function stopSource() {
    s.source?.detach();
    s.source = null;
  }

  function attach() {
    const url = streamSourceUrl(titleMode, currentQuery());
    const key = `${url}#${s.episode}#${s.language}#${quality.sourceKey()}`;
    if (key === s.sourceKey || s.Hls === undefined) return;
    s.sourceKey = key;
    const changedUrl = url !== tracks.sourceUrl;
    // Before the old source lets go of the element, which the course reads.
    const sameEpisode = !changedUrl || course.newSource(playbackKey());
    stopSource();
    if (!sameEpisode) s.episodeDuration = 0;
    if (changedUrl) resetForSource(url);
    tracks.sourceUrl = url;
    if (!url) {
      syncMediaState({ buffering: false });
      return;
    }
    recordStreamDiagnostic('playback_start', { episode: s.episode, language: s.language });
    gate.reset();
    flow.attached({ sameEpisode });
    syncMediaState({ buffering: true, sourceReady: false, bufferingReason: 'waiting', durationHint: 0, logicalOffset: 0 });
    const generation = s.sourceGeneration;
    s.source = attachStreamSource(video, url, {
      Hls: s.Hls,
      titleMode,
      largeBuffer: quality.largeBuffer(),
      likelyStart: course.pending ?? flow.likelyStart(),
      page: {
        // Asked once the playlist gives the duration, before any segment loads.
        startPosition: (duration) => course.loadFrom(duration) ?? flow.resumeStart(duration),
        buffered: () => course.apply(),
        hints: (patch) => generation === s.sourceGeneration && syncMediaState(patch),
        quality: (patch) => {
          setView({ quality: { ...view.quality, ...patch } });
          if (patch.options) checkQualitySetting();
        },
        audioTracks: (list, active) => tracks.setHlsAudio(list, active),
        audioSwitched: (index) => tracks.audioSwitched(index),
        subtitleRenditions: (list) => tracks.setHlsSubtitles(list),
        giveUp,
        fallBack: fallbackFrom4k,
        unavailable,
        reloadInfo: () => api.reloadInfo(),
        clearFallbackPending: () => quality.clearFallback(),
        rememberPosition: () => course.restart(),
        loadPosition,
        recovered() {
          syncMediaState({ retrying: false });
          playIfWanted();
        },
        nothingToRetry: () => Boolean(s.notConfigured),
        qualityPreference: () => quality.preference(),
      },
    });
  }

  function refresh() {
    if (s.destroyed) return;
    loadInfo();
    attach();
    setView({ episode: s.episode, language: s.language, provider: s.provider });
  }

  // --- actions ---------------------------------------------------------------
  // Loading stops while paused. Starting it again only when it has stopped
  // matters: hls.js restarts a running load, abandoning every fragment on
  // its way, and each play or "ready" hint would cost the first frame a
  // round of requests.
  function hlsLoading() {
    const hls = s.source?.hls;
    if (hls && !hls.loadingEnabled) hls.startLoad(loadPosition());
  }

  // Where loading goes on from: where the episode stands, a seek owed
  // included, once the pipeline may be loaded ahead of the element.
  function loadPosition() {
    return gate.mayLoadAhead() ? course.pending ?? video.currentTime : video.currentTime;
  }

  // Stops loading once the paused element has what it waits for: not while
  // a seek waits for its data (a pause pressed then lands at the seek's
  // target, with its frame), nor before the element has a frame to show.
  function pauseLoading() {
    const hls = s.source?.hls;
    if (!hls || course.playWanted || !video.paused) return;
    if (course.pending !== null || video.seeking || video.readyState < 2) return;
    hls.stopLoad();
  }

  // A seek from outside the player's own controls (a script, the browser's
  // picture-in-picture window) still needs the data at its position: loading
  // is stopped while paused, and the element would wait in "seeking" forever.
  function loadForSeek() {
    const hls = s.source?.hls;
    if (hls && !hls.loadingEnabled) hls.startLoad(video.currentTime);
  }

  // A play() refused as interrupted (the element attached anew, or paused,
  // before it could start) says nothing of the viewer's wish; a refusal of
  // the browser's (autoplay) or the media's leaves the episode paused.
  function startPlayback(request) {
    hlsLoading();
    return Promise.resolve(video.play()).catch((error) => {
      if (request !== s.playRequest || error?.name === 'AbortError') return;
      course.stopWanting();
      pauseLoading();
      recordStreamDiagnostic(error?.name === 'NotAllowedError' ? 'autoplay_blocked' : 'playback_rejected', {});
      syncMediaState({ buffering: false });
    });
  }

  // "Try again" on the error screen (and play while it shows): the stream
  // information and the source again, from where the viewer was.
  function retry() {
    if (!tracks.sourceUrl && !currentQuery()) return;
    // Every request of this page is refused until it is opened anew.
    if (secretRefused()) return;
    course.tryAgain();
    s.sourceKey = null;
    s.infoRevision += 1;
    syncMediaState({ buffering: true, bufferingReason: 'waiting' });
    refresh();
  }

  function togglePlay() {
    if (view.media.error) {
      retry();
      return;
    }
    // As the controls show it: a pause pressed while WebKitGTK's element
    // seeks, paused by itself, is a pause.
    if (shownPaused(video, course.playWanted)) {
      // Play at the end, or while the player takes the episode there, plays
      // it again from the start.
      if (video.ended || view.media.ended || course.endAhead) seekTo(0);
      course.viewerPlays();
      s.playRequest += 1;
      startPlayback(s.playRequest);
    } else {
      s.playRequest += 1;
      course.viewerPauses();
      video.pause();
      pauseLoading();
      // An element that paused itself says no "pause" again.
      syncMediaState();
    }
  }

  function seekTo(seconds) {
    const { there } = course.ask(seconds, { duration: duration() || video.duration, ended: view.media.ended });
    if (there) {
      if (!view.media.ended) flow.endHere();
      return;
    }
    const target = course.pending;
    s.playRequest += 1;
    hlsLoading();
    if (!gate.maySeek(target)) {
      // Kept for when the element may be sought; with nothing to preroll at
      // its position, what it needs is the target's data. Not before the
      // source's first data: hls.js, started over while its audio waits for
      // the first video timestamps, never loads again (and the source then
      // starts loading where the course leads, or the seek follows it).
      if (video.readyState >= 1 && gate.mayLoadAhead() && !holds(video, video.currentTime) && !holds(video, target)) {
        s.source?.hls?.startLoad(target);
      }
      return;
    }
    course.send();
  }

  const duration = () => view.media.duration || s.episodeDuration;

  // Someone asked the element to play: the page's opening, the viewer, or a
  // switch made while it played.
  const playWanted = () => course.playWanted;

  function playIfWanted() {
    if (!playWanted()) return;
    if (!gate.mayPlay()) return;
    startPlayback(s.playRequest);
  }

  function chooseQuality(index) {
    const hls = s.source?.hls;
    const indices = view.quality.options.map((o) => o.index);
    const changed = Boolean(hls) && hls.manualLevel !== index;
    if (!applyQualityLevel(hls, index, indices)) return;
    setView({ quality: { ...view.quality, selected: index, automatic: index === -1 ? Math.max(-1, hls?.nextAutoLevel ?? -1) : -1 } });
    if (changed && video.paused && index !== -1) notify('success', 'unpause video for quality change to apply');
  }

  // With no 4k level in this source, ask once, while it plays, whether a 4k
  // source exists; the quality menu then offers it.
  function discover4k() {
    const url = tracks.sourceUrl;
    if (!url || quality.request4k() || view.quality.options.some((o) => o.height >= 2160)) return;
    if (video.paused || video.readyState < 3) return;
    infoRequests.discover4k(url, (found) => {
      if (tracks.sourceUrl === found) setView({ available4kSource: found });
    });
  }

  const offer4k = () => view.available4kSource === tracks.sourceUrl && Boolean(tracks.sourceUrl)
    && !view.quality.options.some((o) => o.height >= 2160) && !quality.failedHere();

  function choose4k() {
    quality.choose4k();
    refresh();
  }

  // A switch asks first whether its source can play, and is dropped when
  // the viewer moved on to another episode meanwhile.
  function probe(query, handlers) {
    const contextKey = playbackContext();
    infoRequests.probe(query, () => contextKey === playbackContext(), {
      ...handlers,
      settled() {
        s.switching = '';
        setView({ switching: '' });
      },
    });
  }

  // The viewer's wish and where the element was going carry over to the new
  // source (see the course's newSource).
  function beginSwitch() {
    flow.saveProgress();
  }

  function changeLanguage(language) {
    const query = queryFor(language, quality.startRequest());
    if (language === s.language || s.switching || !query) return;
    s.switching = 'language';
    setView({ switching: 'language' });
    probe(query, {
      success(reply) {
        if (readStreamInfo(reply).sourceLanguage !== language) {
          this.failure(new RequestError('selected audio is unconfirmed', {
            code: titleMode ? 'AUDIO_LANGUAGE_UNAVAILABLE' : 'AUDIO_LANGUAGE_UNCONFIRMED',
          }));
          return;
        }
        beginSwitch();
        rewriteAddress((params) => {
          params.set('language', language);
          params.delete('velto_url');
        });
        infoRequests.keep(query, reply);
        flow.nextLanguage = language;
        if (titleMode) setWatchLanguage(language);
        // The new source's audio is chosen by the new language, not by the choice the page opened with.
        tracks.languageChosen(language);
        s.language = language;
        refresh();
      },
      failure(error) {
        const code = error instanceof RequestError ? error.code : 'AUDIO_LANGUAGE_UNAVAILABLE';
        recordStreamDiagnostic('audio_language_error', { language, code, status: error?.status });
        notify('error', code === 'AUDIO_LANGUAGE_UNCONFIRMED' ? 'selected audio is unconfirmed' : 'selected audio is unavailable', undefined, 4000);
      },
    });
  }

  function changeProvider(provider) {
    const query = queryFor(s.language, quality.request(), provider);
    if (provider === s.provider || s.switching || !query) return;
    s.switching = 'provider';
    setView({ switching: 'provider' });
    probe(query, {
      success(reply) {
        beginSwitch();
        rewriteAddress((params) => (provider ? params.set('provider', provider) : params.delete('provider')));
        infoRequests.keep(query, reply);
        s.provider = provider;
        refresh();
      },
      failure(error) {
        recordStreamDiagnostic('provider_switch_error', {
          provider: provider || 'auto', code: error instanceof RequestError ? error.code : 'PROVIDER_UNAVAILABLE', status: error?.status,
        });
        notify('error', 'this server is unavailable right now', undefined, 4000);
      },
    });
  }

  const api = {
    context,
    titleMode,
    get view() {
      return view;
    },
    get state() {
      return s;
    },
    playback,
    currentSource: () => tracks.sourceUrl,
    syncMediaState,
    togglePlay,
    retry,
    course,
    seekTo,
    duration,
    playWanted,
    playIfWanted,
    pauseLoading,
    sourceEmptied: () => gate.reset(),
    loadForSeek,
    notify4kFallback,
    chooseQuality,
    choose4k,
    discover4k,
    offer4k,
    offerSub,
    changeLanguage,
    changeProvider,
    rewriteAddress,
    refresh,
    fail,
    giveUp,
    setEpisode(episode, language) {
      s.episode = episode;
      s.language = language;
      s.anikotoEpisode = '';
      refresh();
    },
    reloadInfo() {
      s.infoRevision += 1;
      loadInfo();
    },
    resetQualitySetting() {
      if (!quality.settingChanged()) {
        const options = view.quality.options;
        if (options.length > 0) chooseQuality(pickQualityLevel(getQualityPreference(), options));
        checkQualitySetting();
        return;
      }
      refresh();
    },
    progressRecord() {
      const { sourceEpisode, playbackIds } = playback();
      // Saved under the version the viewer now listens to: an anime reopens in it.
      return progressRecord(context, {
        episode: s.episode, language: flow.nextLanguage ?? s.language, sourceEpisode, playbackIds, episodeCount: flow.episodeCount,
      });
    },
    // The next episode's stream address, when there is a known next episode.
    nextSourceUrl() {
      const next = s.episode + 1;
      if (s.episode < 1 || !(flow.episodeCount > s.episode) || isFilmFormat(context.format)) return '';
      const { sourceEpisode, playbackIds } = episodeSource(context, next, '');
      const params = streamParams({ ...context, episode: next, sourceEpisode, playbackIds }, s.language,
        quality.startRequest(), s.provider);
      return streamSourceUrl(titleMode, params);
    },
    notifyPreference,
    // Japanese or English chosen from an anime's audio menu: the sub or dub
    // from now on (the next episode, a reload, the continue-watching card).
    audioVersionChosen(version) {
      flow.nextLanguage = version;
      rewriteAddress((params) => params.set('language', version));
    },
    settingsChanged() {
      if (!getBooleanSetting('autoPlayNextEpisode')) flow.cancelCountdown();
    },
    destroy() {
      s.destroyed = true;
      flow.leaveSource();
      infoRequests.destroy();
      s.source?.detach();
      tracks.destroy();
      flow.destroy();
    },
  };

  tracks = createTrackState({ video, player: api, onView: (patch) => setView(patch) });
  const flow = createEpisodeFlow({ video, player: api, onView: (patch) => setView(patch) });
  api.tracks = tracks;
  api.flow = flow;

  loadHls().then((Hls) => {
    s.Hls = Hls;
    refresh();
  }, () => {
    s.Hls = null;
    refresh();
  });
  loadInfo();
  return api;
}
