// When the control bar (and the pointer) show over the picture: after a few
// seconds without input while playing they hide; a menu, a drag, a pause or
// a keyboard user's focus on a control keep them.
import { useEffect, useRef, useState } from 'preact/hooks';

const HIDE_AFTER_MS = 3000;

export function useControlsVisibility(view, openMenu, containerRef, videoRef, dragRef, focusSource) {
  const [show, setShow] = useState(true);
  const timer = useRef(null);
  const lastReset = useRef(0);
  const openMenuRef = useRef(openMenu);
  openMenuRef.current = openMenu;
  const controlsElement = () => containerRef.current?.querySelector('.player-controls');
  // Only a keyboard user's focus on a control keeps the controls: a click
  // leaves the focus on what it pressed.
  const focusHolds = () => focusSource.keyboardFocusIn(controlsElement());
  const canHide = () => {
    const video = videoRef.current;
    return video && !video.paused && !video.ended && !openMenuRef.current && !dragRef.current && !focusHolds();
  };
  const arm = (delay) => {
    timer.current = setTimeout(() => {
      const elapsed = performance.now() - lastReset.current;
      if (elapsed < HIDE_AFTER_MS) return arm(HIDE_AFTER_MS - elapsed);
      timer.current = null;
      if (canHide()) setShow(false);
      return undefined;
    }, delay);
  };
  const resetTimer = () => {
    setShow(true);
    lastReset.current = performance.now();
    if (!timer.current) arm(HIDE_AFTER_MS);
  };
  const hideNow = () => {
    if (!openMenuRef.current && !dragRef.current && !focusSource.keyboardFocusIn(containerRef.current)) setShow(false);
  };
  useEffect(() => () => clearTimeout(timer.current), []);
  // The countdown starts with playback, not only with the first input: a
  // player opened and left alone hides its bar too.
  useEffect(() => {
    if (view.started) resetTimer();
  }, [view.started]);
  const media = view.media;
  const visible = show || media.paused || media.ended || Boolean(media.error) || Boolean(openMenu) || !view.started;
  return { visible, resetTimer, hideNow };
}
