// The player under a remote control: the arrows bring the focus to the
// control bar and move it there and inside an open menu, Back closes the
// open menu or leaves the player. Left and right with nothing focused keep
// seeking (the player's own keys).
import { FOCUSABLE_SELECTOR } from '../tv/focus.js';
import { centreOf, pickSpatialTarget } from '../tv/spatial.js';

const DIRECTIONS = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };
const BACK_KEYS = new Set(['Escape', 'GoBack', 'BrowserBack', 'Back']);

export const isBackKey = (key) => BACK_KEYS.has(key);

// Controls that can take the focus; hidden controls count (they show again
// as soon as a key is pressed), closed menus do not.
function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE_SELECTOR)].filter((element) => {
    if (element.closest('[aria-hidden="true"]') || element.getAttribute('tabindex') === '-1') return false;
    const box = element.getBoundingClientRect();
    return box.width > 1 && box.height > 1;
  });
}

// Left and right stay on the focused control's row (the seek bar above the
// buttons spans the whole width and would otherwise take them).
function moveWithin(root, focused, direction) {
  if (!root.contains(focused)) {
    focusables(root)[0]?.focus();
    return;
  }
  const row = direction === 'left' || direction === 'right' ? focused.closest('.controls-row') : null;
  const list = focusables(row ?? root);
  const origin = centreOf(focused.getBoundingClientRect());
  const candidates = list.filter((element) => element !== focused)
    .map((element) => ({ element, ...centreOf(element.getBoundingClientRect()) }));
  pickSpatialTarget(origin, candidates, direction)?.element.focus();
}

// Handles `event` when it is the remote's; gives whether it did.
// `keyboardFocus(root)` says whether the keyboard put the focus inside root.
export function handlePlayerTvKey(event, { controls, keyboardFocus, openPanel, closeMenu, leave }) {
  if (isBackKey(event.key)) {
    event.preventDefault();
    if (openPanel()) closeMenu();
    else leave();
    return true;
  }
  const direction = DIRECTIONS[event.key];
  if (!direction || !controls) return false;
  const panel = openPanel();
  const focused = controls.ownerDocument.activeElement;
  if (panel) {
    event.preventDefault();
    moveWithin(panel, focused, direction);
    return true;
  }
  if (keyboardFocus(controls)) {
    event.preventDefault();
    moveWithin(controls, focused, direction);
    return true;
  }
  if (direction === 'up' || direction === 'down') {
    event.preventDefault();
    (controls.querySelector('[data-tv-start]') ?? focusables(controls)[0])?.focus();
    return true;
  }
  return false;
}
