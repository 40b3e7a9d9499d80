// One source attached to the video element: hls.js with its worker (or the
// platform's own HLS playback), its events turned into hints and menus, and
// the recovery rules for its errors.
import { withMessageSuffix } from '../shared/messages.js';
import { loadHeaders, noteSecretRefusal, RESTARTED_TEXT } from '../shared/secretRefusal.js';
import { writeSession } from '../shared/storage.js';
import { recordStreamDiagnostic } from './diagnostics.js';
import { mainHlsConfig, STREAM_BANDWIDTH_KEY, usableBandwidth } from './hlsSetup.js';
import { applyQualityLevel, pickQualityLevel, qualityOptions } from './quality.js';
import { createLoadWatch, heldAhead } from './playbackWatch.js';
import { createRecoveryPolicy, faultOf, GIVE_UP } from './recoveryPolicy.js';
import { createReloadController, errorStatus } from './reloadController.js';
import { prerollsFromStart } from './seekGate.js';

export const loadHls = () => import('hls.js').then((module) => module.default);

const HLS_TYPE = 'application/vnd.apple.mpegurl';
// Less than this ahead of the playhead, and the viewer sees that the player waits.
const PLAYABLE_AHEAD_S = 0.5;
const INTERRUPTED = 'playback was interrupted; please try again';
const indexOr = (value) => (Number.isInteger(value) && value >= 0 ? value : -1);

// `page` is what the source reports to and asks of the page:
// hints(patch), quality(patch), audioTracks(list, activeIndex), subtitleRenditions(list),
// giveUp(text, { fallback }) (the player gives up on this source: after the
// 4k fallback where `fallback` and one is left, the message), unavailable(status) -> text, reloadInfo(),
// rememberPosition() (the element starts over now: the episode goes on from
// where it stood), loadPosition() -> seconds (where a retried load goes on
// from: where the episode stands, a seek the element has yet to make
// included), qualityPreference() -> text,
// recovered() (loads succeed again after an outage), nothingToRetry() -> bool
// (the engine said that nothing can play until the user configures it),
// startPosition(duration) -> seconds (where an episode on demand starts
// loading, asked once its playlist is read), buffered() (a segment was added).
export function attachStreamSource(video, url, { Hls, titleMode, largeBuffer, likelyStart = 0, page }) {
  let current = true;
  let started = false;
  // The playlist's last segment is in the buffer.
  let complete = false;
  // What hls.js has on its way: hls.js that waits for nothing while the
  // element waits will not move it on.
  const loads = createLoadWatch(performance.now());
  let hls = null;
  const policy = createRecoveryPolicy();
  let retryTimer = null;
  let firstSegment = false;
  // The end of what the element held when a media recovery attached it
  // anew: what is loaded again up to there it had already.
  let replayedUntil = -Infinity;
  const replayed = (frag) => Number.isFinite(frag?.start) && frag.start + (frag.duration ?? 0) <= replayedUntil + 0.1;
  const attachedAt = performance.now();
  const since = () => Math.round(performance.now() - attachedAt);
  const reloader = createReloadController({
    beforeReload() {
      dropRetry();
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

  function scheduleRetry(delayMs, load) {
    clearTimeout(retryTimer);
    retryTimer = setTimeout(() => {
      retryTimer = null;
      policy.retried();
      if (current) load();
    }, delayMs);
  }

  function dropRetry() {
    clearTimeout(retryTimer);
    retryTimer = null;
    policy.retried();
  }

  // The element holds media to play on with: an outage is retried behind it.
  const holdsMedia = () => heldAhead(video.buffered, video.currentTime) >= PLAYABLE_AHEAD_S;

  const giveUpTexts = (data) => ({
    [GIVE_UP.interrupted]: () => withMessageSuffix(INTERRUPTED),
    [GIVE_UP.unavailable]: () => page.unavailable(errorStatus(data)),
    [GIVE_UP.unsupported]: () => withMessageSuffix("this stream's format is not supported in this browser"),
    [GIVE_UP.restarted]: () => RESTARTED_TEXT,
  });

  // Loading stops with the source given up on: "try again" attaches it anew.
  function giveUp({ message, fallback }, data) {
    dropRetry();
    hls?.stopLoad();
    page.giveUp(giveUpTexts(data)[message](), { fallback });
  }

  // Carries out the policy's step for a fault (`data`: hls.js's error, if any).
  function carryOut(step, data = null) {
    switch (step.act) {
      case 'retryLoad':
        scheduleRetry(step.delayMs, () => hls?.startLoad(page.loadPosition()));
        return;
      case 'outageRetry':
        if (step.fallback && page.fallBack()) {
          dropRetry();
          return;
        }
        if (page.nothingToRetry()) {
          giveUp({ message: step.manifest ? GIVE_UP.unavailable : GIVE_UP.interrupted, fallback: false }, data);
          return;
        }
        recordStreamDiagnostic('outage_retry', { attempt: step.attempt, delayMs: step.delayMs });
        page.hints({ retrying: true });
        scheduleRetry(step.delayMs, step.manifest ? () => hls?.loadSource(url) : () => hls?.startLoad(page.loadPosition()));
        // What is buffered plays on while the loads are retried in the
        // background; a playhead with nothing ahead waits, saying why.
        if (!step.manifest && !holdsMedia()) {
          page.hints({ buffering: true, bufferingReason: 'waiting' });
        }
        return;
      case 'recoverMedia':
        // Attached anew, going on from where the episode stands as it lets
        // go of the element. The media it loads again up to the end of what
        // it held is no progress of its stream.
        replayedUntil = video.currentTime + heldAhead(video.buffered, video.currentTime);
        page.hints({ buffering: true });
        page.rememberPosition();
        hls.recoverMediaError();
        return;
      case 'reloadNative':
        // The element playing the stream itself loads it once more from
        // where it was; it plays again once it can if the viewer still
        // wants it to.
        page.hints({ buffering: true });
        scheduleRetry(step.delayMs, () => {
          page.rememberPosition();
          video.load();
        });
        return;
      case 'playNatively':
        page.rememberPosition();
        hls.destroy();
        hls = null;
        page.hints({ buffering: true, sourceReady: false });
        attachNatively();
        return;
      case 'giveUp':
        giveUp(step, data);
        return;
      default:
    }
  }

  // The element failed, or stands where waiting cannot help: the policy
  // recovers once, going on from where the episode stood, then gives up.
  function elementFailed(code) {
    carryOut(policy.decide({ kind: 'element', code, native: !hls }));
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
      carryOut(policy.decide({ kind: 'secret' }), data);
      return;
    }
    if (reloader.recover(data)) return;
    if (!data.fatal) return;
    const fault = faultOf(data, { native: Boolean(video.canPlayType(HLS_TYPE)), at: video.currentTime, held: holdsMedia() });
    carryOut(policy.decide(fault), data);
  }

  // A stream moved on: its retries start again, and an outage is over once
  // every stream it stopped moves again.
  function progressed(stream) {
    if (policy.progressed(stream)) page.recovered();
  }

  function onFragLoaded(data) {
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
      progressed('manifest');
      page.hints({ sourceReady: true });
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
      progressed('level');
      const total = data.details?.totalduration;
      if (!data.details?.live && total > 0) page.hints({ durationHint: total, once: true });
    });
    on(E.LEVEL_SWITCHING, () => hls.autoLevelEnabled && page.quality({ automatic: indexOr(hls.nextAutoLevel) }));
    on(E.LEVEL_SWITCHED, (data) => {
      page.quality({ active: indexOr(data.level), automatic: hls.autoLevelEnabled ? indexOr(data.level) : -1 });
      page.hints({ sourceReady: true });
    });
    on(E.AUDIO_TRACKS_UPDATED, (data) => page.audioTracks(data.audioTracks, indexOr(hls.audioTrack)));
    on(E.AUDIO_TRACK_LOADED, () => progressed('audioTrack'));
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
      if (!replayed(data.frag)) progressed(data.frag?.type);
      page.buffered();
    });
    on(E.BUFFER_FLUSHING, (data) => {
      if (!(data.endOffset < (hls.levels[hls.currentLevel]?.details?.totalduration ?? Infinity) - 2)) complete = false;
    });
    on(E.ERROR, onError);
  }

  function wireLoads(E, on) {
    // Fragments: hls.js's own states, read at each look (loadIdleFor).
    const playlists = [[E.MANIFEST_LOADING, E.MANIFEST_LOADED, 'manifest'], [E.LEVEL_LOADING, E.LEVEL_LOADED, 'level'],
      [E.AUDIO_TRACK_LOADING, E.AUDIO_TRACK_LOADED, 'audioTrack']];
    for (const [loading, loaded, kind] of playlists) {
      on(loading, () => loads.playlistLoading(kind, performance.now()));
      on(loaded, () => loads.playlistDone(kind, performance.now()));
    }
    on(E.ERROR, (data) => {
      if (data.context?.type) loads.playlistDone(data.context.type, performance.now());
      if (data.frag) loads.fragFailed(data.frag.type, data.frag, data.type === 'networkError');
    });
    on(E.FRAG_LOADED, (data) => loads.fragLoaded(data.frag?.type));
    // What was on its way goes with the attachment hls.js lets go of (a
    // media error's recovery); the next one loads the source anew.
    on(E.MEDIA_DETACHING, () => loads.clear(performance.now()));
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
    page.giveUp(withMessageSuffix('hls playback is not supported in this browser'), { fallback: false });
  }

  return {
    get hls() {
      return hls;
    },
    progress(time) {
      reloader.progress(time);
      policy.playheadAt(time);
      if (time > replayedUntil) replayedUntil = -Infinity;
    },
    // Once a second: an outage whose retries are spent, retried on while
    // the element played what it held, is said once that runs out.
    look() {
      if (!holdsMedia()) carryOut(policy.decide({ kind: 'starved' }));
    },
    // Whether the whole of an episode on demand has been handed to the element.
    complete: () => complete,
    // How long hls.js has had nothing on its way, nor a retry ahead, at
    // `now` (milliseconds, as performance.now()); 0 while it has.
    loadIdleFor: (now) => (hls ? loads.idleFor(now, { inFlight: hls.inFlightFragments, retrying: Boolean(retryTimer) }) : 0),
    // Whether data was on its way at the last loadIdleFor (the element's own
    // loads, playing the stream itself, are taken to be).
    arriving: () => (hls ? loads.arriving : true),
    elementFailed,
    detach() {
      current = false;
      reloader.dispose();
      clearTimeout(retryTimer);
      if (hls) hls.destroy();
      else {
        video.removeAttribute('src');
        video.load();
      }
      hls = null;
    },
  };
}
