// The volume control's state for the player: the level 0..300 % with boost,
// muting, the slider's position; volume.js keeps the element and the booster.
import { useEffect, useRef, useState } from 'preact/hooks';
import { createVolume, levelToSlider, sliderRange, sliderToLevel, volumeIcon } from './volume.js';

export function useVolume(videoRef) {
  const control = useRef(null);
  control.current ??= createVolume();
  const [{ level, muted, boost }, setState] = useState(() => control.current.state());

  useEffect(() => control.current.attach(videoRef.current, setState), []);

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
    fromSlider: (value) => control.current.set(sliderToLevel(value, boost)),
    store: control.current.store,
    step: control.current.step,
    toggleMute: control.current.toggleMute,
  };
}
