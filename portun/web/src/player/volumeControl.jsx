// The volume control's state: level 0..300 % with boost, the element's own
// volume for the first 100 %, the stored level, muting.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  boostAvailable, clampVolume, createVolumeBooster, levelToSlider, sliderRange, sliderToLevel, storedVolume, storeVolume,
  volumeIcon,
} from './volume.js';

export function useVolume(videoRef) {
  const boost = useRef(boostAvailable()).current;
  const [level, setLevel] = useState(() => storedVolume(boost));
  const [muted, setMuted] = useState(false);
  const booster = useRef(null);
  const lastAudible = useRef(1);
  const levelRef = useRef(level);
  levelRef.current = level;

  useEffect(() => {
    const video = videoRef.current;
    video.volume = Math.min(100, level) / 100;
    if (boost) {
      booster.current = createVolumeBooster(video);
      booster.current.setLevel(level);
    }
    const onVolume = () => setMuted(video.muted);
    video.addEventListener('volumechange', onVolume);
    return () => {
      video.removeEventListener('volumechange', onVolume);
      booster.current?.destroy();
    };
  }, []);

  const set = (value) => {
    const video = videoRef.current;
    const next = clampVolume(value, boost);
    video.volume = Math.min(1, next / 100);
    video.muted = false;
    if (video.volume > 0) lastAudible.current = video.volume;
    setLevel(next);
    setMuted(false);
    booster.current?.setLevel(next);
    return next;
  };
  const toggleMute = () => {
    const video = videoRef.current;
    if (video.muted || video.volume === 0) {
      if (video.volume === 0) {
        video.volume = lastAudible.current;
        setLevel(lastAudible.current * 100);
      }
      video.muted = false;
    } else {
      lastAudible.current = video.volume;
      video.muted = true;
    }
    setMuted(video.muted);
  };
  const slider = muted || level === 0 ? 0 : levelToSlider(level, boost);
  const range = sliderRange(boost);
  return {
    level,
    muted,
    range,
    slider,
    percent: (slider / range) * 100,
    boosted: level > 100 && !muted,
    icon: volumeIcon(level, muted),
    fromSlider: (value) => set(sliderToLevel(value, boost)),
    store: () => storeVolume(levelRef.current),
    step: (by) => storeVolume(set((videoRef.current.muted ? 0 : levelRef.current) + by)),
    toggleMute,
  };
}
