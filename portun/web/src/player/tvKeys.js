// The player under a remote control: the arrows bring the focus to the
// control bar and move it there and inside an open menu, Back closes the
// open menu or leaves the player. Left and right with nothing focused keep
// seeking (the player's own keys), except over the error screen: a remote
// has no Tab, so the arrows are its only way to that screen's buttons.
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

// Moves the focus among the controls of `roots`, or to the first of them
// when it is elsewhere. Left and right stay on the focused control's row
// (the seek bar above the buttons spans the whole width and would otherwise
// take them; the error screen's buttons are a row of their own).
function moveWithin(roots, focused, direction) {
  if (!roots.some((root) => root.contains(focused))) {
    roots.flatMap(focusables)[0]?.focus();
    return;
  }
  const row = direction === 'left' || direction === 'right' ? focused.closest('.controls-row, [data-tv-row]') : null;
  const list = row ? focusables(row) : roots.flatMap(focusables);
  const origin = centreOf(focused.getBoundingClientRect());
  const candidates = list.filter((element) => element !== focused)
    .map((element) => ({ element, ...centreOf(element.getBoundingClientRect()) }));
  pickSpatialTarget(origin, candidates, direction)?.element.focus();
}

// Handles `event` when it is the remote's; gives whether it did.
// `keyboardFocus(root)` says whether the keyboard put the focus inside root.
// `errorScreen` is the shown error screen, if any: its buttons and the bar
// are one field for the arrows, and any arrow from elsewhere goes to its
// first button.
export function handlePlayerTvKey(event, { controls, errorScreen = null, keyboardFocus, openPanel, closeMenu, leave }) {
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
    moveWithin([panel], focused, direction);
    return true;
  }
  const screen = errorScreen && focusables(errorScreen).length > 0 ? errorScreen : null;
  if (screen) {
    event.preventDefault();
    const from = keyboardFocus(screen) || keyboardFocus(controls) ? focused : null;
    moveWithin([screen, controls], from, direction);
    return true;
  }
  if (keyboardFocus(controls)) {
    event.preventDefault();
    moveWithin([controls], focused, direction);
    return true;
  }
  if (direction === 'up' || direction === 'down') {
    event.preventDefault();
    (controls.querySelector('[data-tv-start]') ?? focusables(controls)[0])?.focus();
    return true;
  }
  return false;
}
