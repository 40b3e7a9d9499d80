import { render } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  IconArrowLeft, cataloguePageUrl, initTvMode, withMessageSuffix,
} from '../shared/tvNav.js';
import { createHls } from './hlsLoader.js';
import { readPlayerQuery } from './query.js';
import './player.css';

function usePlayerEngine(videoRef) {
  const [status, setStatus] = useState('loading player...');
  useEffect(() => {
    let hls = null;
    let active = true;
    createHls()
      .then((created) => {
        if (!active) {
          created?.destroy();
          return;
        }
        hls = created;
        if (!hls) {
          setStatus(withMessageSuffix('this device cannot play streams'));
          return;
        }
        hls.attachMedia(videoRef.current);
        setStatus('');
      })
      .catch(() => active && setStatus(withMessageSuffix('the player failed to load')));
    return () => {
      active = false;
      hls?.destroy();
    };
  }, [videoRef]);
  return status;
}

function PlayerPage() {
  const query = useMemo(() => readPlayerQuery(window.location.search), []);
  const videoRef = useRef(null);
  const status = usePlayerEngine(videoRef);

  useEffect(() => {
    if (query.title) document.title = query.title;
  }, [query.title]);

  return (
    <div class="player-shell">
      <video ref={videoRef} class="player-video" playsInline poster={query.poster || undefined} />
      <a class="player-back" href={cataloguePageUrl()} aria-label="back to catalogue">
        <IconArrowLeft size={24} />
      </a>
      {status && <div class="loading-status">{status}</div>}
    </div>
  );
}

render(<PlayerPage />, document.getElementById('player-root'));
// The player handles its own keys.
initTvMode({ navigation: false });
