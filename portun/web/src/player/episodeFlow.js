// What happens around one episode: the media element's events, resuming,
// saving progress, the skip markers, the up-next countdown and moving to
// another episode in place.
import { getAnimeEpisodeCount } from '../clients/anime.js';
import { watchDetails, watchSeason, nextSeasonNumber } from '../clients/watchClient.js';
import { buildTitlePlayerUrl } from '../clients/playerLinks.js';
import { setAnimeIdParams } from '../shared/animeIds.js';
import { getBooleanSetting } from '../shared/settings.js';
import { readLocal } from '../shared/storage.js';
import { isFilmFormat } from '../shared/titleText.js';
import { recordStreamDiagnostic } from './diagnostics.js';
import { END_SLACK_S } from './endSeek.js';
import { loadStart, resumePosition, skipMarker, storedPosition } from './episodeRules.js';
import { createPreloader, shouldPreload } from './preload.js';
import { createEndMark } from './progressRecord.js';
import { createPlaybackWatch, heldAhead, LOOK_MS } from './playbackWatch.js';

export const UP_NEXT_SECONDS = 10;
const SAVE_INTERVAL_MS = 15000;
const storedResume = (key) => storedPosition(readLocal(key));
const MEDIA_ERR_DECODE = 3;

export function createEpisodeFlow({ video, player, onView }) {
  const { context, titleMode } = player;
  const f = {
    intro: null,
    outro: null,
    marker: null,
    skipped: new Set(),
    started: false,
    attachedAt: 0,
    resumed: false,
    lastSave: 0,
    lastSeen: 0,
    rebuffering: null,
    rebufferCount: 0,
    rebufferTotal: 0,
    countdown: null,
    countdownTimer: null,
    episodeCount: context.episodeCount,
    nextSeason: null,
    confirmedEpisode: 0,
    openedEpisode: context.episode,
    openedLanguage: context.language,
    resumeParam: context.resume,
    abort: new AbortController(),
    end: createEndMark(),
  };

  const api = {
    nextLanguage: null,
    get episodeCount() {
      return f.episodeCount;
    },
    setMarkers(intro, outro) {
      f.intro = intro;
      f.outro = outro;
    },
    refreshMarker(media) {
      const marker = media.seeking ? null : skipMarker(media.currentTime, f.intro, f.outro);
      const same = marker?.label === f.marker?.label && marker?.end === f.marker?.end;
      if (!marker || !getBooleanSetting('autoSkipIntroOutro')) f.skipped.clear();
      if (marker && getBooleanSetting('autoSkipIntroOutro')) {
        const id = `${marker.label}|${marker.end}`;
        if (!f.skipped.has(id)) {
          f.skipped.add(id);
          queueMicrotask(() => player.seekTo(marker.end));
        }
      }
      if (!same) {
        f.marker = marker;
        onView({ marker });
      }
    },
    // The resume position as far as it is known before the duration.
    likelyStart() {
      if (f.resumed) return 0;
      const { given, stored } = resumeSources();
      return resumePosition({ given, stored, limit: 0 });
    },
    // Where a source whose playlist lasts `duration` starts loading: the
    // resume position the rule keeps for that duration (0 for the start), now
    // the pending seek, which the player makes once the element may be
    // sought. Loading from there rather than from the start spares the
    // segments before it; a position at or near the end is not loaded at all.
    resumeStart(duration) {
      if (f.resumed) return 0;
      f.resumed = true;
      const { given, stored } = resumeSources();
      const position = loadStart({ given, stored, duration });
      forgetGivenResume(given);
      if (position > 0) player.course.resumeAt(position);
      return position;
    },
    // A source attached. Of the same episode (a switch, a retry), an
    // episode that ended at its end stays ended there (the course takes it
    // back), and its up-next countdown goes on or stays cancelled.
    attached({ sameEpisode = false } = {}) {
      f.attachedAt = performance.now();
      f.started = false;
      f.resumed = false;
      f.rebufferCount = 0;
      f.rebufferTotal = 0;
      f.rebuffering = null;
      f.confirmedEpisode = 0;
      if (!sameEpisode) {
        f.end.left();
        cancelCountdown();
      }
      onView({ confirmedEpisode: 0, started: false });
    },
    leaveSource() {
      preloader.stop();
      endRebuffer();
      if (f.attachedAt) recordStreamDiagnostic('playback_qoe', { rebufferCount: f.rebufferCount, totalRebufferDurationMs: f.rebufferTotal });
      if (f.lastSeen > 0) api.saveProgress(f.lastSeen);
      f.lastSeen = 0;
    },
    saveProgress(time = video.currentTime, completed = false) {
      if (!(time > 0)) return;
      const target = player.progressRecord();
      if (!target) return;
      target.save({
        ...target.record, ...f.end.playback(time, player.view.media.duration, completed), updatedAt: Date.now(),
      }, target.resumeKey);
      f.lastSave = Date.now();
    },
    changeEpisode,
    endHere,
    startAutoNext,
    cancelCountdown,
    playNow() {
      const next = f.countdown;
      cancelCountdown();
      if (next) goNext(next);
    },
    destroy() {
      preloader.stop();
      cancelCountdown();
      clearInterval(watchTimer);
      f.abort.abort();
      for (const [name, handler] of handlers) video.removeEventListener(name, handler);
      window.removeEventListener('pagehide', onPageHide);
      document.removeEventListener('visibilitychange', onVisibility);
    },
  };

  function startRebuffer(reason) {
    if (!f.started || f.rebuffering) return;
    f.rebufferCount += 1;
    f.rebuffering = { at: performance.now() };
    recordStreamDiagnostic('buffering_start', {
      playbackTime: Math.round(video.currentTime * 1000) / 1000, reason, rebufferCount: f.rebufferCount,
    });
  }

  function endRebuffer() {
    if (!f.rebuffering) return;
    const durationMs = Math.round(performance.now() - f.rebuffering.at);
    f.rebufferTotal += durationMs;
    f.rebuffering = null;
    recordStreamDiagnostic('buffering_end', { durationMs, rebufferCount: f.rebufferCount, totalRebufferDurationMs: f.rebufferTotal });
  }

  // The address's "resume" (for the episode and language it was opened with)
  // and the position stored for the episode.
  function resumeSources() {
    const s = player.state;
    const given = s.episode === f.openedEpisode && s.language === f.openedLanguage ? f.resumeParam : NaN;
    const target = player.progressRecord();
    return { given, stored: target ? storedResume(target.resumeKey) : NaN };
  }

  // The address's "resume" is used once: a reload starts from the stored position.
  function forgetGivenResume(given) {
    if (!(Number.isFinite(given) && given > 0)) return;
    f.resumeParam = NaN;
    player.rewriteAddress((params) => params.delete('resume'));
  }

  // A source whose start position no playlist decided (the platform's own
  // HLS playback) resumes once its metadata gives the duration.
  function resumeOnce() {
    if (f.resumed) return;
    f.resumed = true;
    const { given, stored } = resumeSources();
    const limit = player.view.media.duration || video.duration;
    const position = resumePosition({ given, stored, limit: Number.isFinite(limit) ? limit : 0 });
    forgetGivenResume(given);
    if (position > 0) player.seekTo(position);
  }

  // The end of the episode, reached by the element or by the player.
  // `again`: back at the end it had reached (a new source of the episode, a
  // recovery): saved then, and its countdown goes on or stays cancelled.
  function endEpisode({ again = false } = {}) {
    player.course.endedHere();
    player.syncMediaState({ sourceReady: true, buffering: false });
    endRebuffer();
    // Every save from here until the next seek or source says completed.
    f.end.reached();
    if (again) return;
    api.saveProgress(video.currentTime, true);
    startAutoNext();
  }

  // The player ends the episode where the element stands: playback stopped
  // at the end of a stream, or a seek to the end got there.
  function endHere({ again = false } = {}) {
    video.pause();
    player.syncMediaState({ ended: true });
    endEpisode({ again });
  }

  function nearEnd() {
    const duration = player.view.media.duration || video.duration;
    return Number.isFinite(duration) && duration - video.currentTime <= END_SLACK_S;
  }

  function cancelCountdown() {
    clearInterval(f.countdownTimer);
    f.countdownTimer = null;
    if (f.countdown) {
      f.countdown = null;
      onView({ upNext: null });
    }
  }

  function nextEpisode() {
    const episode = player.state.episode;
    if (f.episodeCount <= 0) return null;
    if (episode >= f.episodeCount) {
      return titleMode && context.titleIdentity.type === 'tv' && f.nextSeason ? { episode: 1, season: f.nextSeason } : null;
    }
    return { episode: episode + 1 };
  }

  function goNext(next) {
    if (next.season) continueNextSeason(next.season);
    else changeEpisode(next.episode, true);
  }

  function startAutoNext() {
    if (f.countdown || !getBooleanSetting('autoPlayNextEpisode')) return;
    const next = nextEpisode();
    if (!next) return;
    f.countdown = { ...next, secondsLeft: UP_NEXT_SECONDS };
    onView({ upNext: f.countdown });
    f.countdownTimer = setInterval(() => {
      const secondsLeft = f.countdown.secondsLeft - 1;
      if (secondsLeft > 0) {
        f.countdown = { ...f.countdown, secondsLeft };
        onView({ upNext: f.countdown });
        return;
      }
      const due = f.countdown;
      cancelCountdown();
      goNext(due);
    }, 1000);
  }

  function continueNextSeason(season) {
    api.saveProgress(video.currentTime, true);
    const { type, id } = context.titleIdentity;
    window.location.assign(buildTitlePlayerUrl({
      type, id, season, episode: 1, title: context.title, posterUrl: context.poster, year: context.year, language: player.state.language,
    }));
  }

  function changeEpisode(n, autoplay = false) {
    const s = player.state;
    if (n === s.episode || n < 1 || (f.episodeCount > 0 && n > f.episodeCount)) return false;
    cancelCountdown();
    s.probeAbort?.abort();
    s.switching = '';
    // The position is the old episode's: it is saved under it now, and not
    // again when the source is left, by then under the new episode.
    api.saveProgress(video.currentTime > 0 ? video.currentTime : f.lastSeen);
    f.lastSeen = 0;
    // The countdown's move plays on; a pick plays if the viewer wanted the
    // episode before it to play, and waits paused otherwise.
    if (autoplay) player.course.viewerPlays();
    else if (!player.course.playWanted) video.pause();
    const language = api.nextLanguage ?? s.language;
    const ids = (context.parts.find((p) => p.start <= n && n <= p.end) ?? null)?.ids ?? context.identityIds;
    player.rewriteAddress((params) => {
      params.set('episode', String(n));
      params.set('language', language);
      params.set('season', String(context.season || 1));
      params.set('episodeName', params.has('media_type') ? `S${context.season || 1}E${n}` : `E${n}`);
      const holding = context.parts.find((p) => p.start <= n && n <= p.end);
      if (holding) params.set('source_episode', String(n - holding.start + 1));
      else params.delete('source_episode');
      for (const name of ['anilist_id', 'mal_id', 'anikoto_episode_id', 'velto_url']) params.delete(name);
      if (!titleMode) setAnimeIdParams(params, { anilist: ids.anilist, mal: ids.mal });
    });
    player.setEpisode(n, language);
    return true;
  }

  function countEpisodes() {
    const ids = player.playback().playbackIds;
    if (!titleMode) {
      if (!(ids.mal || ids.anilist || ids.anikotoEpisode) || isFilmFormat(context.format) || context.parts.length > 1) return;
      getAnimeEpisodeCount(ids).then((count) => {
        if (count > 0) raiseCount(count);
      }, () => {});
      return;
    }
    const { type, id, season } = context.titleIdentity;
    if (type !== 'tv') return;
    Promise.all([watchSeason(id, season, f.abort.signal), watchDetails('tv', id, f.abort.signal)])
      .then(([seasonReply, details]) => {
        const today = new Date().toISOString().slice(0, 10);
        const aired = (seasonReply?.episodes ?? []).filter((e) => !e.airDate || String(e.airDate).slice(0, 10) <= today);
        const highest = Math.max(0, ...aired.map((e) => Number(e.number) || 0));
        f.episodeCount = Math.max(highest, player.state.episode);
        f.nextSeason = nextSeasonNumber(details?.seasons, season) ?? null;
        onView({ episodeCount: f.episodeCount });
      }, () => {});
  }

  function raiseCount(count) {
    f.episodeCount = Math.max(f.episodeCount, count, player.state.episode);
    onView({ episodeCount: f.episodeCount });
  }

  // The element has what it waits for: playing, it can go on; paused where
  // it is to stay (its first frame of an episode picked while paused, say),
  // it shows its frame and nobody asked it to play.
  function settled() {
    if (video.seeking) return false;
    if (!video.paused) return video.readyState >= 3;
    return video.readyState >= 2 && !player.playWanted() && player.course.pending === null;
  }

  // The element's error, or an element stuck where waiting cannot help: the
  // source recovers once, going on from where the episode stood, then the
  // viewer is told and may try again from there.
  function failedElement(code) {
    player.state.source?.elementFailed(code);
  }

  // Once a second: playback stopped at the end of its stream ends the
  // episode there; an element stuck where waiting cannot help fails.
  const look = createPlaybackWatch();
  const watchTimer = setInterval(() => {
    if (!player.currentSource()) return;
    const now = performance.now();
    const source = player.state.source;
    const seen = {
      now,
      position: video.currentTime,
      // Not wanted playing while the player stays given up.
      armed: player.playWanted() && !video.ended,
      seeking: video.seeking,
      paused: video.paused,
      ended: video.ended,
      ahead: heldAhead(video.buffered, video.currentTime),
      idleMs: source?.loadIdleFor(now) ?? 0,
      nearEnd: nearEnd(),
      complete: Boolean(source?.complete()),
    };
    const verdict = look(seen);
    source?.look();
    if (source) player.syncMediaState({ arriving: source.arriving() });
    if (verdict === 'ended') endHere();
    else if (verdict === 'standing') {
      // WebKitGTK's element may stand still playing without saying
      // "waiting": the viewer sees that it waits.
      startRebuffer('stalled');
      player.syncMediaState({ buffering: true, bufferingReason: 'stalled' });
    } else if (verdict === 'stalled') {
      recordStreamDiagnostic('media_stalled', {
        playbackTime: Math.round(video.currentTime * 1000) / 1000, ahead: Math.round(seen.ahead * 100) / 100,
        idleMs: Math.round(seen.idleMs), seeking: seen.seeking, readyState: video.readyState,
      });
      failedElement(MEDIA_ERR_DECODE);
    }
  }, LOOK_MS);

  const preloader = createPreloader();
  const current = (handler) => (event) => {
    if (!player.currentSource()) return;
    handler(event);
  };
  const refresh = () => player.syncMediaState();
  const { course } = player;
  const handlers = [
    // The element plays again on its own while the player takes the episode
    // to its end (a pause does not hold while it seeks) or to where it waits
    // paused, and the pipeline plays as it rewinds: the viewer asked for
    // nothing (see the course's elementPlays).
    ['play', () => {
      course.elementPlays();
      course.pursue();
      refresh();
    }],
    // Not while the player has given up on the source: WebKitGTK's element,
    // paused while it seeks, plays on once the seek is done, and the course
    // pauses it again under the message.
    ['playing', () => {
      course.elementPlays();
      course.pursue();
      if (course.givenUp) return;
      // WebKitGTK says "playing" at ready state 1 while it still waits (after
      // a recovery, for good where it waits at a spoiled segment): the
      // spinner stays until it can go on, as for its time updates.
      player.syncMediaState({ sourceReady: true, ...(video.readyState >= 3 ? { buffering: false } : {}) });
      if (!f.started) {
        f.started = true;
        onView({ started: true });
        recordStreamDiagnostic('first_playable_frame', { elapsedMs: Math.round(performance.now() - f.attachedAt) });
      }
      endRebuffer();
      player.notify4kFallback();
      player.discover4k();
    }],
    ['pause', () => {
      if (!course.elementPauses()) return refresh();
      player.state.playRequest += 1;
      player.syncMediaState({ buffering: false });
      endRebuffer();
      player.pauseLoading();
      api.saveProgress();
      return undefined;
    }],
    // The pipeline's rewind says "ended" at the start: the episode goes on to
    // the end the player seeks.
    ['ended', () => {
      if (!course.rewound()) return endEpisode();
      course.pursue();
      return refresh();
    }],
    ['timeupdate', () => {
      if (!video.seeking) course.pursue();
      course.reached();
      player.state.source?.progress(video.currentTime);
      // A playing element short of data waits (WebKitGTK reports the time
      // once more after "waiting"): the spinner stays until it can go on.
      if (!video.paused && !video.seeking) player.syncMediaState(video.readyState >= 3 ? { buffering: false } : {});
      else player.syncMediaState(settled() ? { buffering: false } : {});
      if (video.currentTime > 0) f.lastSeen = video.currentTime;
      if (video.currentTime > 0 && Date.now() - f.lastSave >= SAVE_INTERVAL_MS) api.saveProgress();
      preloader.update(shouldPreload(video) ? player.nextSourceUrl() : '', player.state.Hls);
    }],
    ['loadedmetadata', () => {
      const episode = player.state.episode;
      if (episode > 0) {
        f.confirmedEpisode = episode;
        onView({ confirmedEpisode: episode });
      }
      player.syncMediaState({ sourceReady: true });
      if (course.pending !== null) course.apply();
      else resumeOnce();
    }],
    ['waiting', () => {
      startRebuffer('waiting');
      player.syncMediaState({ buffering: true, bufferingReason: 'waiting' });
    }],
    ['stalled', () => {
      if (video.readyState >= 3) return;
      startRebuffer('stalled');
      player.syncMediaState({ buffering: true, bufferingReason: 'stalled' });
    }],
    // A new resource (a new source, or hls.js attaching again): its pipeline prerolls anew.
    ['emptied', () => player.sourceEmptied()],
    // hls.js attaches the element anew to recover from a media error, which
    // starts it over at the start: an episode that ended at its end goes back.
    ...['loadeddata', 'canplay', 'canplaythrough'].map((name) => [name, () => {
      course.pursue();
      course.apply();
      player.syncMediaState(settled() ? { sourceReady: true, buffering: false } : { sourceReady: true });
      player.playIfWanted();
    }]),
    ['seeking', () => {
      f.end.left();
      player.syncMediaState({ ended: false });
      course.seeking();
      player.loadForSeek();
      refresh();
    }],
    ['seeked', () => {
      // A seek to the end held back behind this one goes now; rewound by the
      // pipeline, the element goes back to the end.
      course.pursue();
      course.reached();
      // Paused, loading stops once the element has what it waits for (the
      // end of an earlier seek can arrive while a newer one still needs its
      // data).
      player.pauseLoading();
      const buffering = !video.paused && video.readyState < 3;
      player.syncMediaState(buffering ? { buffering: true, bufferingReason: 'seeking' } : { buffering: false });
      api.saveProgress();
    }],
    ...['durationchange', 'progress', 'volumechange', 'ratechange', 'resize'].map((name) => [name, refresh]),
    // The element failed (a segment that does not decode, under hls.js too,
    // which may never hear of it): the source recovers once, going on from
    // where the episode stood, then the viewer is told and may try again
    // from there. An error reported before the element was attached anew is
    // over.
    ['error', () => {
      if (!video.error) return;
      recordStreamDiagnostic('media_error', { code: video.error.code });
      failedElement(video.error.code);
    }],
  ].map(([name, handler]) => [name, current(handler)]);
  for (const [name, handler] of handlers) video.addEventListener(name, handler);
  const onPageHide = () => api.saveProgress();
  const onVisibility = () => {
    refresh();
    if (document.hidden) api.saveProgress();
  };
  window.addEventListener('pagehide', onPageHide);
  document.addEventListener('visibilitychange', onVisibility);
  countEpisodes();
  return api;
}
