// The continue-watching card: the poster (retried a few times before the
// no-cover icon shows), what to resume, and a play icon.
import { useEffect, useState } from 'preact/hooks';
import { IconPlay, iconComponent } from '../components/icons.jsx';
import { IMAGE_RETRY_DELAYS, retryAddress } from './posterRetry.js';

const IconImageAltText = iconComponent('IconImageAltText');

function useRetriedImage(address) {
  const [state, setState] = useState({ address, attempt: 0, loaded: false, failed: false });
  const current = state.address === address ? state : { address, attempt: 0, loaded: false, failed: false };
  useEffect(() => {
    if (current.loaded || current.failed || !address) return undefined;
    let timer = 0;
    const image = new Image();
    image.onload = () => setState({ ...current, loaded: true });
    image.onerror = () => {
      const delay = IMAGE_RETRY_DELAYS[current.attempt];
      if (delay === undefined) {
        setState({ ...current, failed: true });
        return;
      }
      timer = setTimeout(() => setState({ ...current, attempt: current.attempt + 1 }), delay);
    };
    image.src = retryAddress(address, current.attempt);
    return () => {
      image.onload = null;
      image.onerror = null;
      clearTimeout(timer);
    };
  }, [address, current.attempt, current.loaded, current.failed]);
  return { src: retryAddress(address, current.attempt), loaded: current.loaded, failed: current.failed || !address };
}

export function ContinueWatchingCard({ title, posterUrl, caption, onResume }) {
  const image = useRetriedImage(posterUrl);
  const coverClass = `poster-cover${image.loaded ? ' loaded' : ''}${image.failed ? ' no-cover' : ''}`;
  return (
    <button type="button" class="watch-resume-card" onClick={onResume}>
      <span class={coverClass}>
        {image.failed
          ? <IconImageAltText class="no-cover-icon" size={28} />
          : image.loaded && <img src={image.src} alt="" decoding="async" />}
      </span>
      <span class="watch-info">
        <span class="watch-caption">continue watching...</span>
        <span class="watch-resume-title">{title}</span>
        <span class="watch-resume-meta">{caption}</span>
      </span>
      <span class="watch-resume-play"><IconPlay class="icon" size={22} /></span>
    </button>
  );
}
