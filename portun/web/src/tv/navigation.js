// TV navigation proper: arrow keys between controls, the focus kept inside an
// open dialog, and the first focus on a fresh page. Only a page in TV mode
// loads this (tvMode.js imports it lazily).
import { startDialogFocusKeeper } from './dialogFocus.js';
import { firstCanvas, focusFirst, focusedElement } from './focus.js';
import { handleTvKey } from './keys.js';

function giveInitialFocus(doc) {
  if (focusedElement(doc)) return;
  const canvas = firstCanvas(doc);
  if (canvas) canvas.focus();
  else focusFirst(null);
}

export function startTvNavigation(win, initialFocusDelay) {
  const doc = win.document;
  doc.addEventListener('keydown', handleTvKey, true);
  startDialogFocusKeeper(doc);
  const later = () => win.setTimeout(() => giveInitialFocus(doc), initialFocusDelay);
  later();
  if (doc.readyState !== 'complete') win.addEventListener('load', later, { once: true });
}
