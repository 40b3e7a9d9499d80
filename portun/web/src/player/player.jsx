import { render } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  IconArrowLeft, IconBack10s, IconDownsize, IconForwards10s, IconFullScreen, IconPause, IconPlay, IconVolumeFull,
  IconVolumeHalf, IconVolumeMinimum, IconVolumeOff, ANIME_BOOLEAN_SETTINGS, buildAnimePlayerUrl, cataloguePageUrl,
  getAnimeLanguage, initTvMode, isFilmFormat, isTvMode, parseTitleParams, resolveAnimeIdentity, watchDetails,
} from '../bothPages.js';
import { captionStyleProperties, CAPTION_STYLE_DEFAULTS, CAPTION_STYLE_KEY, loadCaptionStyle, saveCaptionStyle } from './captionStyle.js';
import { createCaptionRenderer } from './captions.js';
import { createPlayerController } from './controller.js';
import { loadHls } from './streamSource.js';
import { RESTARTED_TEXT } from '../shared/secretRefusal.js';
import { EpisodeControl } from './episodePanel.jsx';
import { AudioMenu, LanguageMenu, ProviderMenu, QualityMenu, SubtitleMenu } from './menus.jsx';
import { SeekBar, useTimeDrawing } from './seekBar.jsx';
import { readPlaybackContext } from './streamQuery.js';
import { keyAction } from './keys.js';
import { createFocusSource } from './focusSource.js';
import { handlePlayerTvKey } from './tvKeys.js';
import { useVolume } from './volumeControl.jsx';
import { useControlsVisibility } from './controlsVisibility.js';
import './player.css';

// A spinner alone for longer than this says what the player is waiting for.
const SLOW_AFTER_MS = 5000;
const SETTING_KEYS = new Set(['animePreferredQuality', 'animePreferredSubtitles', ...Object.values(ANIME_BOOLEAN_SETTINGS)]);

// True once `active` has held for SLOW_AFTER_MS without a break.
function useLongWait(active) {
  const [long, setLong] = useState(false);
  useEffect(() => {
    setLong(false);
    if (!active) return undefined;
    const timer = setTimeout(() => setLong(true), SLOW_AFTER_MS);
    return () => clearTimeout(timer);
  }, [active]);
  return long && active;
}

// Said at once while the player tries an outage again by itself: nothing for
// the viewer to do yet.
const RETRYING_TEXT = 'the provider is not answering; retrying…';

// Said only while data is on its way: a player that waits for nothing says
// nothing of a slow stream.
function waitingText(status, infoLoading) {
  if (status !== 'loading') return 'buffering: the stream is arriving slowly';
  return infoLoading ? 'still loading: the provider is slow to answer' : 'still loading: the video is arriving slowly';
}

// Keys a focused slider moves itself by; any other key on a slider (Space,
// K, M...) is the player's.
const SLIDER_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

const isSlider = (target) => Boolean(target?.closest?.('[role="slider"], input[type="range"]'));

// Whether the focused control keeps the key for its own use.
function keptByControl(target, key) {
  if (isSlider(target)) return SLIDER_KEYS.has(key);
  return Boolean(target?.closest?.('input, textarea, select, button, a, [contenteditable=""], [contenteditable="true"]'));
}

// The trigger of the menu that closed, or the play button when the trigger
// cannot take the focus (disabled while its choice is applied). Only when the
// focus was inside the closed panel or has fallen to the page.
function returnMenuFocus(container, name) {
  const doc = container.ownerDocument;
  const active = doc.activeElement;
  if (active && active !== doc.body && !active.closest('.player-selector-options')) return;
  const trigger = container.querySelector(`[data-menu-trigger="${name === 'captionStyle' ? 'subtitles' : name}"]`);
  (trigger && !trigger.disabled ? trigger : container.querySelector('[data-tv-start]'))?.focus();
}

const speedText = (rate) => `${Number(rate.toFixed(2))}×`;

function UpNextCard({ upNext, onCancel, onPlayNow }) {
  if (!upNext) return null;
  return (
    <div class="player-next-episode-card" role="status" aria-live="polite">
      <span class="player-next-title">up next</span>
      <strong>{upNext.season ? `season ${upNext.season} · ` : ''}episode {upNext.episode}</strong>
      <small>playing in {upNext.secondsLeft}s</small>
      <div class="player-next-actions">
        <button type="button" onClick={onCancel}>cancel</button>
        <button type="button" class="is-primary" onClick={onPlayNow}>play now</button>
      </div>
    </div>
  );
}

function PlayerPage({ context }) {
  const videoRef = useRef(null);
  const containerRef = useRef(null);
  const captionRef = useRef(null);
  const controlsRef = useRef(null);
  const controller = useRef(null);
  const rendererRef = useRef(null);
  const dragRef = useRef(false);
  const [view, setView] = useState(null);
  const [openMenu, setOpenMenu] = useState(null);
  const [captionStyle, setCaptionStyle] = useState(loadCaptionStyle);
  const [fullscreen, setFullscreen] = useState(false);
  const media = view?.media;
  // While a source of the same episode loads (a switch, a reload, a
  // recovery), the episode's duration as last known, and where the episode
  // stands: the element starts over at 0:00 and knows no duration yet.
  const duration = media?.duration || controller.current?.duration() || 0;
  const drawing = useTimeDrawing(() => videoRef.current, duration);
  drawing.current = () => controller.current?.course.pending ?? videoRef.current?.currentTime ?? 0;
  const volume = useVolume(videoRef);
  const focusSource = useMemo(() => createFocusSource(), []);
  useEffect(() => () => focusSource.destroy(), []);
  const controls = useControlsVisibility(view ?? { media: { paused: true }, started: false }, openMenu, containerRef, videoRef, dragRef,
    focusSource);

  // In the commit of the first render, not after its paint: the stream
  // information is asked for and the source attached one frame sooner.
  useLayoutEffect(() => {
    const video = videoRef.current;
    const player = createPlayerController({ video, context, onView: setView });
    controller.current = player;
    window.__nalvoPlayer = player;
    const renderer = createCaptionRenderer(video, captionRef.current, controlsRef.current);
    rendererRef.current = renderer;
    const onTime = () => drawing.draw(drawing.current());
    video.addEventListener('timeupdate', onTime);
    video.addEventListener('seeking', onTime);
    video.addEventListener('progress', onTime);
    return () => {
      video.removeEventListener('timeupdate', onTime);
      video.removeEventListener('seeking', onTime);
      video.removeEventListener('progress', onTime);
      renderer.destroy();
      player.destroy();
    };
  }, []);

  useEffect(() => {
    drawing.draw(drawing.current());
  }, [duration]);

  useEffect(() => {
    rendererRef.current?.update({
      controlsVisible: controls.visible,
      sample: openMenu === 'captionStyle' ? 'this is how your subtitles look' : '',
    });
  }, [controls.visible, openMenu, captionStyle]);

  useEffect(() => {
    if (context.title) document.title = context.title;
    if (!context.poster) return;
    let icon = [...document.querySelectorAll('link[rel]')].find((link) => link.rel.split(/\s+/).includes('icon'));
    if (!icon) {
      icon = document.createElement('link');
      icon.rel = 'shortcut icon';
      document.head.append(icon);
    }
    icon.href = context.poster;
  }, []);

  // A menu closed from the keyboard (an option chosen with Enter) hands the
  // focus back to its trigger: the panel it was in is gone, and a remote's
  // next arrow must move along the bar instead of seeking.
  const lastMenu = useRef(null);
  useEffect(() => {
    const closed = lastMenu.current;
    lastMenu.current = openMenu;
    if (!openMenu && closed && !focusSource.pointerLast) returnMenuFocus(containerRef.current, closed);
  }, [openMenu]);

  // Menus close on a click outside every popover; the controls stay while one is open.
  useEffect(() => {
    if (!openMenu) return undefined;
    const close = (event) => {
      if (!event.target.closest?.('.player-control-popover')) setOpenMenu(null);
    };
    document.addEventListener('click', close);
    return () => {
      document.removeEventListener('click', close);
      controls.resetTimer();
    };
  }, [openMenu]);

  useEffect(() => {
    const onFullscreen = () => {
      setFullscreen(Boolean(document.fullscreenElement));
      controls.resetTimer();
    };
    const onStorage = (event) => {
      const player = controller.current;
      if (event.key === CAPTION_STYLE_KEY) setCaptionStyle(loadCaptionStyle());
      if (event.key === null || event.key === 'animePreferredQuality') player.resetQualitySetting();
      if (event.key === null || event.key === 'animePreferredSubtitles') player.tracks?.resetSubtitleSetting();
      if (event.key === null || SETTING_KEYS.has(event.key)) player.settingsChanged?.();
    };
    const onSetting = (event) => {
      const key = event.detail?.key;
      if (key === 'animePreferredQuality') controller.current.resetQualitySetting();
      if (key === 'animePreferredSubtitles') controller.current.tracks?.resetSubtitleSetting();
      controller.current.settingsChanged?.();
    };
    const onKey = (event) => {
      const player = controller.current;
      if (event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey) return;
      const closeMenu = () => {
        containerRef.current.querySelector(`[data-menu-trigger="${openMenuRef.current}"]`)?.focus();
        focusSource.markKeyboard();
        setOpenMenu(null);
        controls.resetTimer();
      };
      if (event.key === 'Escape' && openMenuRef.current) {
        closeMenu();
        return;
      }
      if (isTvMode()) {
        controls.resetTimer();
        const handled = handlePlayerTvKey(event, {
          controls: controlsRef.current,
          errorScreen: containerRef.current.querySelector('.video-loading.is-error'),
          keyboardFocus: (root) => focusSource.keyboardFocusIn(root),
          openPanel: () => (openMenuRef.current ? containerRef.current.querySelector('.player-selector-options.is-open') : null),
          closeMenu,
          leave: () => window.location.assign(cataloguePageUrl()),
        });
        if (handled) return;
      }
      const target = event.target;
      // A control the pointer pressed keeps the focus but not the keys: they
      // are the player's, and Space must not press that control again. A
      // slider is the exception: it was pressed to be moved, and its arrows
      // still move it (left and right would otherwise seek).
      const pressedControl = focusSource.byPointer && containerRef.current?.contains(target);
      if ((!pressedControl || isSlider(target)) && keptByControl(target, event.key)) return;
      const video = videoRef.current;
      const action = keyAction(event.key);
      if (!action) return;
      if (pressedControl) event.preventDefault();
      if (action.type !== 'digit') controls.resetTimer();
      const from = player.course.from();
      switch (action.type) {
        case 'digit': {
          const total = player.duration();
          if (total > 0) player.seekTo((total * action.digit) / 10);
          break;
        }
        case 'play':
          if (action.prevent) event.preventDefault();
          player.togglePlay();
          break;
        case 'seek': player.seekTo(from + action.by); break;
        case 'volume': volume.step(action.by); break;
        case 'mute': volume.toggleMute(); break;
        case 'fullscreen': toggleFullscreen(); break;
        case 'captions': player.tracks?.toggleCaptions(); break;
        case 'speed': video.playbackRate = Math.min(2, Math.max(0.5, video.playbackRate + action.by)); break;
        default: break;
      }
    };
    document.addEventListener('fullscreenchange', onFullscreen);
    window.addEventListener('storage', onStorage);
    document.addEventListener('animeSettingUpdated', onSetting);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('fullscreenchange', onFullscreen);
      window.removeEventListener('storage', onStorage);
      document.removeEventListener('animeSettingUpdated', onSetting);
      document.removeEventListener('keydown', onKey);
    };
  }, []);
  const openMenuRef = useRef(openMenu);
  openMenuRef.current = openMenu;

  function toggleFullscreen() {
    const container = containerRef.current;
    if (document.fullscreenEnabled && container?.requestFullscreen) {
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
      else container.requestFullscreen().catch(() => {});
    } else videoRef.current?.webkitEnterFullscreen?.();
  }

  const player = controller.current;
  const menu = { openMenu, setOpenMenu };
  const status = media?.status ?? 'loading';
  const buffering = media?.buffering;
  const info = view?.info;
  const offer4k = Boolean(player?.offer4k());
  const styleProperties = captionStyleProperties(captionStyle);
  const pointerFrame = useRef(0);
  const onPointer = () => {
    if (pointerFrame.current) return;
    pointerFrame.current = requestAnimationFrame(() => {
      pointerFrame.current = 0;
      controls.resetTimer();
    });
  };
  const episodeShown = view && !isFilmFormat(context.format);
  const waiting = !media?.error && (status === 'loading' || Boolean(buffering));
  // Under the message the player holds the element paused: the button plays
  // (tries again), whatever WebKitGTK's element does while a seek ends.
  const playing = media?.paused === false && !media?.error;
  const longWait = useLongWait(waiting && status !== 'paused');

  return (
    <div class="player-page is-visible">
      <div
        ref={containerRef}
        class={`video-container${controls.visible ? '' : ' hide-cursor'}`}
        data-player-status={status}
        data-buffering-reason={buffering ? media.bufferingReason || undefined : undefined}
        data-seeking={media?.seeking ? 'true' : 'false'}
        aria-busy={status === 'loading' || buffering ? 'true' : 'false'}
        onPointerMove={onPointer}
        onPointerDown={onPointer}
        onFocusIn={controls.focusMoved}
        onFocusOut={controls.focusMoved}
        onPointerLeave={controls.hideNow}
      >
        <video
          ref={videoRef}
          class="player-video"
          playsInline
          aria-label={context.title || 'video player'}
          preload="metadata"
          crossOrigin="anonymous"
          onClick={() => player?.togglePlay()}
        />
        <div ref={captionRef} class="player-captions" style={styleProperties} />
        {media?.error ? (
          <div class="video-loading is-error" role="alert" data-tv-row>
            <span class="loading-status">{media.error}</span>
            {media.error !== RESTARTED_TEXT && (
              <button type="button" class="player-retry" onClick={() => player?.retry()}>try again</button>
            )}
            {player?.offerSub() && (
              <button type="button" class="player-retry" onClick={() => player.changeLanguage('sub')}>play sub</button>
            )}
          </div>
        ) : (status === 'loading' || buffering) && (
          <div class="video-loading" role="status" aria-label="loading video">
            <span class="player-spinner" />
            {media?.retrying ? <span class="loading-status">{RETRYING_TEXT}</span>
              : longWait && (media.arriving || view?.infoLoading)
                && <span class="loading-status">{waitingText(status, view?.infoLoading)}</span>}
          </div>
        )}
        {view?.marker && (
          <button type="button" class="player-skip-marker" onClick={() => player.seekTo(view.marker.end)}>{view.marker.label}</button>
        )}
        <UpNextCard upNext={view?.upNext} onCancel={() => player.flow.cancelCountdown()} onPlayNow={() => player.flow.playNow()} />
        <div ref={controlsRef} class={`player-controls${controls.visible ? '' : ' is-hidden'}`}>
          <SeekBar drawing={drawing} duration={duration} onSeek={(t) => player?.seekTo(t)}
            onDragChange={(on) => { dragRef.current = on; if (!on) controls.resetTimer(); }} />
          <div class="controls-row">
            <a class="player-btn" href={cataloguePageUrl()} aria-label="Back to catalog"><IconArrowLeft size={22} /></a>
            <button type="button" class="player-btn" data-tv-start aria-label={playing ? 'pause' : 'play'}
              onClick={() => player?.togglePlay()}>
              {playing ? <IconPause size={22} /> : <IconPlay size={22} />}
            </button>
            <button type="button" class="player-btn" aria-label="back 10 seconds"
              onClick={() => player?.seekTo(player.course.from() - 10)}><IconBack10s size={22} /></button>
            <button type="button" class="player-btn" aria-label="forward 10 seconds"
              onClick={() => player?.seekTo(player.course.from() + 10)}><IconForwards10s size={22} /></button>
            <VolumeControl volume={volume} />
            <span ref={drawing.refs.time} class="time-display">--:-- / --:--</span>
            {media && media.playbackRate !== 1 && <span class="player-speed" aria-label="playback speed">{speedText(media.playbackRate)}</span>}
            <span class="spacer" />
            {episodeShown && <EpisodeControl player={player} view={view} menu={menu} />}
            {view && <LanguageMenu view={view} menu={menu} titleMode={player.titleMode} onChoose={(code) => { setOpenMenu(null); player.changeLanguage(code); }} />}
            {view && <AudioMenu view={view} menu={menu} onChoose={(i) => { player.tracks.chooseAudio(i); setOpenMenu(null); }} />}
            {view && (
              <SubtitleMenu view={view} menu={menu} captionStyle={captionStyle}
                onChoose={(i) => { player.tracks.chooseSubtitle(i); setOpenMenu(null); }}
                onStyle={(style) => setCaptionStyle(saveCaptionStyle(style))}
                onResetStyle={() => setCaptionStyle(saveCaptionStyle(CAPTION_STYLE_DEFAULTS))} />
            )}
            {view && <QualityMenu view={view} menu={menu} offer4k={offer4k} onChoose={(i) => { player.chooseQuality(i); setOpenMenu(null); }} on4k={() => { setOpenMenu(null); player.choose4k(); }} />}
            {view && <ProviderMenu view={view} menu={menu} onChoose={(name) => { setOpenMenu(null); player.changeProvider(name); }} />}
            <button type="button" class="player-btn" aria-label={fullscreen ? 'exit fullscreen' : 'fullscreen'} onClick={toggleFullscreen}>
              {fullscreen ? <IconDownsize size={22} /> : <IconFullScreen size={22} />}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

const VOLUME_ICONS = { off: IconVolumeOff, low: IconVolumeMinimum, half: IconVolumeHalf, full: IconVolumeFull };

function VolumeControl({ volume }) {
  const Icon = VOLUME_ICONS[volume.icon];
  return (
    <div class={`player-volume${volume.range > 100 ? ' can-boost' : ''}${volume.boosted ? ' is-boosted' : ''}`}
      style={{ '--vol-pct': `${volume.percent}%` }} title={volume.range > 100 ? 'past the mark: louder than 100 %' : undefined}>
      <button type="button" class="player-btn" aria-label={volume.muted ? 'unmute' : 'mute'} onClick={volume.toggleMute}><Icon size={22} /></button>
      <input
        type="range"
        class="player-volume-slider"
        min="0"
        max={String(volume.range)}
        step="1"
        value={volume.slider}
        aria-label="volume"
        aria-valuetext={`${Math.round(volume.level)}%`}
        onInput={(event) => volume.fromSlider(Number(event.currentTarget.value))}
        onChange={volume.store}
        onPointerUp={volume.store}
      />
      {volume.boosted && <span class="player-volume-boost">{Math.round(volume.level)}%</span>}
    </div>
  );
}

const ANIMATED_MOVIE_CHECK_MS = 10000;

// An animated movie is often better served as anime (sub and dub, anime
// providers): when its identity resolves, the address becomes the anime one,
// without a reload. Any failure or a slow answer keeps the movie as it is.
async function openAnimatedMovieAsAnime(params) {
  const title = parseTitleParams(params);
  if (title?.type !== 'movie') return;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), ANIMATED_MOVIE_CHECK_MS);
  try {
    const details = await watchDetails('movie', title.id, abort.signal);
    if (!(details?.genres ?? []).some((genre) => genre.toLowerCase() === 'animation')) return;
    const name = params.get('title') ?? '';
    const identity = await resolveAnimeIdentity({ title: name, year: details.year, format: 'MOVIE' }, abort.signal);
    if (!identity?.ids?.anilist && !identity?.ids?.mal) return;
    let url = buildAnimePlayerUrl({
      title: name, posterUrl: params.get('poster') || details.posterUrl || '', ids: identity.ids, episode: 1, episodeCount: 1,
      year: identity.year ?? details.year, format: 'MOVIE', language: getAnimeLanguage(),
    });
    if (params.has('resume')) url += `&resume=${encodeURIComponent(params.get('resume'))}`;
    window.history.replaceState(window.history.state, '', url);
  } catch {
    // The check is an improvement only; the movie plays as a movie.
  } finally {
    clearTimeout(timer);
  }
}

async function start() {
  const root = document.getElementById('player-root');
  if (!root) return;
  const params = new URLSearchParams(window.location.search);
  if (!params.has('tmdb_id') && !['anilist_id', 'mal_id', 'anikoto_episode_id'].some((name) => params.has(name))) {
    window.location.replace(cataloguePageUrl());
    return;
  }
  // hls.js is the page's largest module and the first frame waits for it:
  // its evaluation starts now, beside the first render, not after it. The
  // controller's own import meets the same module (and reports a failure).
  loadHls().catch(() => {});
  await openAnimatedMovieAsAnime(params);
  render(<PlayerPage context={readPlaybackContext(window.location.search)} />, root);
  // TV styling only: the player handles its own keys, Back among them; the
  // host's back hook goes the same way.
  if (initTvMode({ navigation: false })) {
    window.__nalvoTvBack = () => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      return true;
    };
  }
}

start();
