// When the control bar (and the pointer) show over the picture: after a few
// seconds without input while playing they hide; a menu, a drag, a pause or
// a keyboard user's focus on a control keep them.
import { useEffect, useRef, useState } from 'preact/hooks';
import { isTvMode } from '../tv/tvHead.js';

const HIDE_AFTER_MS = 3000;

export function useControlsVisibility(view, openMenu, containerRef, videoRef, dragRef, focusSource) {
  const [show, setShow] = useState(true);
  const timer = useRef(null);
  const lastReset = useRef(0);
  const openMenuRef = useRef(openMenu);
  openMenuRef.current = openMenu;
  // True while the bar itself moves the focus away, so that the focus
  // leaving does not count as input.
  const releasing = useRef(false);
  const controlsElement = () => containerRef.current?.querySelector('.player-controls');
  // Only a keyboard user's focus on a control keeps the controls: a click
  // leaves the focus on what it pressed. A remote's focus does not: in TV
  // mode the focus is always on some control once the viewer has used the
  // bar, and the bar would never hide again.
  const focusHolds = () => !isTvMode() && focusSource.keyboardFocusIn(controlsElement());
  const canHide = () => {
    const video = videoRef.current;
    return video && !video.paused && !video.ended && !openMenuRef.current && !dragRef.current && !focusHolds();
  };
  // A hidden bar keeps no focus in TV mode: the remote's keys are then the
  // player's again (left and right seek, up and down bring the bar back),
  // never an unseen control's.
  const releaseFocus = () => {
    if (!isTvMode() || !focusSource.keyboardFocusIn(controlsElement())) return;
    releasing.current = true;
    try {
      containerRef.current.ownerDocument.activeElement.blur();
    } finally {
      releasing.current = false;
    }
  };
  const arm = (delay) => {
    timer.current = setTimeout(() => {
      const elapsed = performance.now() - lastReset.current;
      if (elapsed < HIDE_AFTER_MS) return arm(HIDE_AFTER_MS - elapsed);
      timer.current = null;
      if (canHide()) {
        releaseFocus();
        setShow(false);
      }
      return undefined;
    }, delay);
  };
  const resetTimer = () => {
    setShow(true);
    lastReset.current = performance.now();
    if (!timer.current) arm(HIDE_AFTER_MS);
  };
  const focusMoved = () => {
    if (!releasing.current) resetTimer();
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
  return { visible, resetTimer, hideNow, focusMoved };
}
