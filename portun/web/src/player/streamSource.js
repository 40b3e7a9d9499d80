// One source attached to the video element: hls.js with its worker (or the
// platform's own HLS playback), its events turned into hints and menus, and
// the recovery rules for its errors.
import { withMessageSuffix } from '../shared/messages.js';
import { loadHeaders, noteSecretRefusal, RESTARTED_TEXT } from '../shared/secretRefusal.js';
import { writeSession } from '../shared/storage.js';
import { recordStreamDiagnostic } from './diagnostics.js';
import { mainHlsConfig, STREAM_BANDWIDTH_KEY, usableBandwidth } from './hlsSetup.js';
import { applyQualityLevel, pickQualityLevel, qualityOptions } from './quality.js';
import { prerollsFromStart } from './seekGate.js';
import { createReloadController, errorStatus } from './reloadController.js';

export const loadHls = () => import('hls.js').then((module) => module.default);

const CODEC_ERRORS = new Set(['manifestIncompatibleCodecsError', 'bufferIncompatibleCodecsError']);
const MANIFEST_ERRORS = new Set(['manifestLoadError', 'manifestLoadTimeOut']);
const HLS_TYPE = 'application/vnd.apple.mpegurl';
const NATIVE_RETRY_MS = 2000;
// Back-off of the retries while the provider is out: 1 s, doubling, at most
// 15 s; after the sixth (about 45 s of waiting) the player gives up and says
// so, and "try again" starts over.
const OUTAGE_RETRY_MS = 1000;
const OUTAGE_RETRY_MAX_MS = 15000;
const OUTAGE_RETRIES = 6;
// Less than this ahead of the playhead, and the viewer sees that the player waits.
const PLAYABLE_AHEAD_S = 0.5;
const INTERRUPTED = 'playback was interrupted; please try again';
const indexOr = (value) => (Number.isInteger(value) && value >= 0 ? value : -1);

function isCodecError(data) {
  return CODEC_ERRORS.has(data.details) || (data.details === 'bufferAddCodecError' && data.error?.name === 'NotSupportedError');
}

// A load that failed without an answer, timed out, or met a server failure:
// the provider or the way to it is out, and may come back. A refusal (4xx,
// the engine's 409 included) is an answer, handled as such.
function isOutage(data) {
  if (data.type !== 'networkError') return false;
  const status = Number(errorStatus(data));
  return !(status >= 400 && status < 500);
}

// Seconds of media buffered ahead of the playhead.
export function bufferedAhead(video) {
  const time = video.currentTime;
  for (let i = 0; i < video.buffered.length; i++) {
    if (video.buffered.start(i) <= time + 0.1 && video.buffered.end(i) > time) return video.buffered.end(i) - time;
  }
  return 0;
}

// `page` is what the source reports to and asks of the page:
// hints(patch), quality(patch), audioTracks(list, activeIndex), subtitleRenditions(list),
// fail(text), fallback4k() -> bool, unavailable(status) -> text, reloadInfo(),
// rememberPosition() (the element starts over now: the episode goes on from
// where it stood), qualityPreference() -> text,
// recovered() (loads succeed again after an outage), nothingToRetry() -> bool
// (the engine said that nothing can play until the user configures it),
// startPosition(duration) -> seconds (where an episode on demand starts
// loading, asked once its playlist is read), buffered() (a segment was added).
export function attachStreamSource(video, url, { Hls, titleMode, largeBuffer, likelyStart = 0, page }) {
  let current = true;
  let started = false;
  // The playlist's last segment is in the buffer.
  let complete = false;
  // What hls.js has on its way (a fragment of each stream, a playlist of each
  // kind) and when a load last started or ended: hls.js that waits for
  // nothing while the element waits will not move it on.
  const onItsWay = new Map();
  let lastLoad = performance.now();
  let hls = null;
  let networkRetries = 0;
  let outageRetries = 0;
  let retryTimer = null;
  let mediaRecoveries = 0;
  let firstSegment = false;
  let nativeRetried = false;
  let nativeTimer = null;
  const attachedAt = performance.now();
  const since = () => Math.round(performance.now() - attachedAt);
  const reloader = createReloadController({
    beforeReload() {
      clearTimeout(retryTimer);
      retryTimer = null;
      hls?.stopLoad();
    },
    reload() {
      if (!current || !hls) return;
      page.clearFallbackPending?.();
      // The element plays on meanwhile; loading the source anew starts it over.
      page.rememberPosition();
      hls.loadSource(url);
      page.reloadInfo();
    },
  });

  function attachNatively() {
    video.src = url;
    video.load();
  }

  // The element playing the stream itself gives up on a network, decoding or
  // source error: load it once more from where it was, 2 s later; it plays
  // again once it can if the viewer still wants it to.
  function recoverNativeError(code) {
    if (nativeRetried || ![2, 3, 4].includes(code)) return false;
    nativeRetried = true;
    page.hints({ error: '', buffering: true });
    nativeTimer = setTimeout(() => {
      nativeTimer = null;
      if (!current) return;
      page.rememberPosition();
      video.load();
    }, NATIVE_RETRY_MS);
    return true;
  }

  // A media error, hls.js's own or the element's (a segment that does not
  // decode, which hls.js may never hear of): the media is attached anew once
  // per source, going on from where the episode stands as it lets go of the
  // element; false once that recovery is spent.
  function recoverMedia() {
    if (mediaRecoveries >= 1) return false;
    mediaRecoveries += 1;
    page.hints({ error: '', buffering: true });
    page.rememberPosition();
    hls.recoverMediaError();
    return true;
  }

  // The element's error: recovered as above, or false when the page is to
  // give up on this source. hls.js, which heard of nothing, stops loading:
  // "try again" attaches the source anew.
  function recoverElementError(code) {
    if (!hls) return recoverNativeError(code);
    if (recoverMedia()) return true;
    hls.stopLoad();
    return false;
  }

  function reportLevels(extra = {}) {
    const options = qualityOptions(hls.levels);
    page.quality({ options, ...extra });
    return options;
  }

  function onError(data) {
    recordStreamDiagnostic('hls_error', { type: data.type, detail: data.details, status: errorStatus(data), fatal: data.fatal });
    // Refused for a secret of an earlier run: no retry, no other quality.
    if (data.type === 'networkError' && noteSecretRefusal(loadHeaders(data.networkDetails))) {
      clearTimeout(retryTimer);
      retryTimer = null;
      hls?.stopLoad();
      page.fail(RESTARTED_TEXT);
      return;
    }
    if (reloader.recover(data)) return;
    if (!data.fatal) return;
    if (isCodecError(data)) {
      if (video.canPlayType(HLS_TYPE)) {
        page.rememberPosition();
        hls.destroy();
        hls = null;
        page.hints({ error: '', buffering: true, sourceReady: false });
        attachNatively();
      } else if (!page.fallback4k()) page.fail(withMessageSuffix("this stream's format is not supported in this browser"));
      return;
    }
    if (MANIFEST_ERRORS.has(data.details)) {
      if (page.fallback4k()) return;
      if (!isOutage(data) || !retryAfterOutage(() => hls.loadSource(url))) page.fail(page.unavailable(errorStatus(data)));
      return;
    }
    // What is buffered plays on while the loads are retried in the
    // background; a playhead with nothing ahead waits, saying why. Only
    // once the retries are spent does the viewer have to try again.
    if (isOutage(data)) {
      if (!retryAfterOutage(() => hls.startLoad(video.currentTime))) page.fail(withMessageSuffix(INTERRUPTED));
      else if (bufferedAhead(video) < PLAYABLE_AHEAD_S) page.hints({ buffering: true, bufferingReason: 'waiting' });
      return;
    }
    if (data.type === 'networkError' && networkRetries < 1 && !retryTimer) {
      retryTimer = setTimeout(() => {
        retryTimer = null;
        if (current && hls) hls.startLoad(video.currentTime);
      }, 500 * 2 ** networkRetries);
      networkRetries += 1;
      return;
    }
    if (data.type === 'mediaError' && recoverMedia()) return;
    if (!page.fallback4k()) page.fail(withMessageSuffix(INTERRUPTED));
  }

  // Schedules the next load while the provider is out and tells the page it
  // is retrying; false once the retries are spent.
  function retryAfterOutage(load) {
    if (outageRetries >= OUTAGE_RETRIES || page.nothingToRetry()) return false;
    clearTimeout(retryTimer);
    const delay = Math.min(OUTAGE_RETRY_MS * 2 ** outageRetries, OUTAGE_RETRY_MAX_MS);
    outageRetries += 1;
    recordStreamDiagnostic('outage_retry', { attempt: outageRetries, delayMs: delay });
    page.hints({ retrying: true });
    retryTimer = setTimeout(() => {
      retryTimer = null;
      if (current && hls) load();
    }, delay);
    return true;
  }

  function outageOver() {
    if (outageRetries === 0) return;
    outageRetries = 0;
    page.recovered();
  }

  function onFragLoaded(data) {
    networkRetries = 0;
    outageOver();
    const bandwidth = usableBandwidth(hls.bandwidthEstimate);
    if (bandwidth !== null) writeSession(STREAM_BANDWIDTH_KEY, String(bandwidth));
    if (firstSegment || data.frag?.type !== 'main') return;
    firstSegment = true;
    const stats = data.frag.stats ?? data.part?.stats ?? {};
    const loading = stats.loading ?? {};
    recordStreamDiagnostic('first_segment', {
      elapsedMs: since(), bytes: stats.total ?? stats.loaded, ttfbMs: Math.round((loading.first ?? 0) - (loading.start ?? 0)),
      downloadMs: Math.round((loading.end ?? 0) - (loading.first ?? 0)), retries: stats.retry ?? 0,
    });
  }

  function wire(E) {
    const on = (event, handler) => hls.on(event, (_, data) => current && handler(data));
    // The first load starts before the media is attached (see below); a
    // later attach, after a media error's recovery or a reload, loads the
    // source again, from where the page then goes on.
    let attachedBefore = false;
    on(E.MEDIA_ATTACHED, () => {
      if (attachedBefore) {
        started = false;
        hls.loadSource(url);
      }
      attachedBefore = true;
    });
    // hls.js lets go of the element to attach it anew (a media error's
    // recovery, a reload of the source), which starts it over at 0:00. Its
    // own controllers hear of it first, so the element has already lost its
    // position here: the course knows where it stood.
    on(E.MEDIA_DETACHING, () => page.rememberPosition());
    wireLoads(E, on);
    on(E.MANIFEST_LOADING, () => page.audioTracks(null, -1));
    on(E.MANIFEST_PARSED, () => {
      networkRetries = 0;
      outageOver();
      page.hints({ sourceReady: true, error: '' });
      const options = qualityOptions(hls.levels);
      const pick = pickQualityLevel(page.qualityPreference(), options);
      applyQualityLevel(hls, pick, options.map((o) => o.index));
      page.quality({ options, selected: pick, active: -1, automatic: pick === -1 ? indexOr(hls.nextAutoLevel) : -1 });
      page.audioTracks(hls.audioTracks, indexOr(hls.audioTrack));
      recordStreamDiagnostic('manifest_ready', { elapsedMs: since(), levels: hls.levels.length });
    });
    on(E.LEVELS_UPDATED, () => reportLevels());
    // Triggered between reading the first playlist and asking for a segment.
    on(E.LEVEL_UPDATED, (data) => startFrom(data.details));
    on(E.LEVEL_LOADED, (data) => {
      const total = data.details?.totalduration;
      if (!data.details?.live && total > 0) page.hints({ durationHint: total, once: true });
    });
    on(E.LEVEL_SWITCHING, () => hls.autoLevelEnabled && page.quality({ automatic: indexOr(hls.nextAutoLevel) }));
    on(E.LEVEL_SWITCHED, (data) => {
      page.quality({ active: indexOr(data.level), automatic: hls.autoLevelEnabled ? indexOr(data.level) : -1 });
      page.hints({ sourceReady: true });
    });
    on(E.AUDIO_TRACKS_UPDATED, (data) => page.audioTracks(data.audioTracks, indexOr(hls.audioTrack)));
    on(E.AUDIO_TRACK_SWITCHED, (data) => {
      page.audioSwitched(indexOr(data.id));
      page.hints({ sourceReady: true });
    });
    on(E.SUBTITLE_TRACKS_UPDATED, (data) => page.subtitleRenditions(data.subtitleTracks ?? []));
    on(E.FRAG_LOADED, onFragLoaded);
    on(E.FRAG_BUFFERED, (data) => {
      // Not hls.js's end of stream: with the last frames missing it never
      // sees the buffer reach the end, and never ends the stream.
      if (isLastSegment(data.frag)) complete = true;
      page.buffered();
    });
    on(E.BUFFER_FLUSHING, (data) => {
      if (!(data.endOffset < (hls.levels[hls.currentLevel]?.details?.totalduration ?? Infinity) - 2)) complete = false;
    });
    on(E.ERROR, onError);
  }

  function loadStarts(kind, item) {
    onItsWay.set(kind, item);
    lastLoad = performance.now();
  }
  // `item`: the fragment that ended; a newer one of its stream may be on its way.
  function loadEnds(kind, item) {
    if (item === undefined || onItsWay.get(kind) === item) onItsWay.delete(kind);
    lastLoad = performance.now();
  }
  function wireLoads(E, on) {
    // hls.js loads one fragment of each stream at a time: one it dropped
    // without a word (a seek) is replaced by the next it asks for.
    on(E.FRAG_LOADING, ({ frag }) => loadStarts(frag.type, frag));
    on(E.FRAG_LOADED, ({ frag }) => loadEnds(frag.type, frag));
    on(E.FRAG_LOAD_EMERGENCY_ABORTED, ({ frag }) => loadEnds(frag.type, frag));
    const playlists = [[E.MANIFEST_LOADING, E.MANIFEST_LOADED, 'manifest'], [E.LEVEL_LOADING, E.LEVEL_LOADED, 'level'],
      [E.AUDIO_TRACK_LOADING, E.AUDIO_TRACK_LOADED, 'audioTrack']];
    for (const [loading, loaded, kind] of playlists) {
      on(loading, () => loadStarts(kind, null));
      on(loaded, () => loadEnds(kind));
    }
    on(E.ERROR, (data) => {
      if (data.frag) loadEnds(data.frag.type, data.frag);
      if (data.context?.type) loadEnds(data.context.type);
    });
    // What was on its way goes with the attachment hls.js lets go of (a
    // media error's recovery); the next one loads the source anew.
    on(E.MEDIA_DETACHING, () => onItsWay.clear());
  }

  // The last segment of an episode on demand's playlist.
  function isLastSegment(frag) {
    const details = hls?.levels[frag?.level]?.details;
    return frag?.type === 'main' && Boolean(details) && !details.live && frag.sn === details.endSN;
  }

  // Where loading starts: hls.js is given the likely start (the resume
  // position as far as it is known before the duration) and reads the first
  // playlist, then, in the same turn, asks for the segment there. The start
  // is settled in between, once the duration the resume rule weighs it
  // against is known: a position the rule refuses is never loaded. Wherever
  // the media pipeline must preroll the start before any seek, loading
  // starts at the start, and the page seeks once the element can play.
  const fromStart = prerollsFromStart();
  function startFrom(details) {
    if (started || !details || details.live) return;
    started = true;
    const position = page.startPosition(details.totalduration);
    // A position in the first segment loads from the start as well, and is
    // sought by the page, not by hls.js while the element prerolls.
    const first = details.fragments[0];
    const load = first && position >= first.start + first.duration ? position : 0;
    if (!fromStart && load !== likelyStart) hls.startLoad(load);
  }

  if (Hls?.isSupported()) {
    hls = new Hls(mainHlsConfig({ large: largeBuffer, titleMode, startPosition: fromStart ? 0 : likelyStart }));
    hls.subtitleDisplay = false;
    wire(Hls.Events);
    // The manifest and the first segments are asked for at once, while the
    // media source is still opening, not one step after it.
    hls.loadSource(url);
    hls.attachMedia(video);
    hls.subtitleTrack = -1;
  } else if (video.canPlayType(HLS_TYPE)) {
    attachNatively();
  } else {
    page.fail(withMessageSuffix('hls playback is not supported in this browser'));
  }

  return {
    get hls() {
      return hls;
    },
    progress: (time) => reloader.progress(time),
    // Whether the whole of an episode on demand has been handed to the element.
    complete: () => complete,
    // How long hls.js has had nothing on its way, nor a retry ahead, at
    // `now` (milliseconds, as performance.now()); 0 while it has.
    loadIdleFor: (now) => (!hls || onItsWay.size || retryTimer ? 0 : Math.max(0, now - lastLoad)),
    recoverElementError,
    detach() {
      current = false;
      reloader.dispose();
      clearTimeout(retryTimer);
      clearTimeout(nativeTimer);
      if (hls) hls.destroy();
      else {
        video.removeAttribute('src');
        video.load();
      }
      hls = null;
    },
  };
}
