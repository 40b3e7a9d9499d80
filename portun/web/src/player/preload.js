// In the last minute of an episode, once the current one is buffered ahead,
// the next episode's first fragments are fetched into a hidden, muted video,
// so that moving on starts from warm caches.
import { HLS_BASE_CONFIG } from './hlsSetup.js';

const PRELOAD_WINDOW_S = 60;

export function shouldPreload(video) {
  const remaining = video.duration - video.currentTime;
  if (!(remaining > 0) || remaining > PRELOAD_WINDOW_S || video.paused || video.seeking) return false;
  const wanted = Math.min(10, remaining);
  for (let i = 0; i < video.buffered.length; i++) {
    if (video.buffered.start(i) <= video.currentTime && video.buffered.end(i) >= video.currentTime + wanted - 0.05) return true;
  }
  return false;
}

export function createPreloader() {
  let active = null;
  const stop = () => {
    if (!active) return;
    active.hls?.destroy();
    active.video.removeAttribute('src');
    active.video.load();
    active = null;
  };
  return {
    // Starts (or keeps) preloading `url`; an empty url stops it.
    update(url, Hls) {
      if (active?.url === url) return;
      stop();
      if (!url) return;
      const video = document.createElement('video');
      Object.assign(video, { muted: true, preload: 'auto', crossOrigin: 'anonymous', playsInline: true });
      let hls = null;
      if (Hls?.isSupported()) {
        hls = new Hls({ ...HLS_BASE_CONFIG, backBufferLength: 0, maxBufferLength: 12, maxMaxBufferLength: 12 });
        hls.attachMedia(video);
        hls.on(Hls.Events.MEDIA_ATTACHED, () => hls.loadSource(url));
      } else if (video.canPlayType('application/vnd.apple.mpegurl')) {
        video.src = url;
      } else return;
      active = { url, video, hls };
    },
    stop,
  };
}
