// Keeps the focus with the open dialog: a dialog that opens takes the focus
// (its resume or episode button first), and when it closes the focus goes
// back to what opened it, or to the catalogue canvas when that is gone.
import { activeModal, firstCanvas, focusFirst, focusedElement } from './focus.js';

const DIALOG_TARGETS = ['.episode-picker-resume', '.episode-picker-btn', '.episode-selector-button', '.modal-close-btn'];

function focusDialog(dialog) {
  for (const selector of DIALOG_TARGETS) {
    const target = dialog.querySelector(selector);
    if (target) {
      target.focus();
      return;
    }
  }
  focusFirst(dialog);
}

export function startDialogFocusKeeper(doc = document) {
  const win = doc.defaultView;
  let seen = null;
  let returnTo = null;
  let scheduled = false;

  const check = () => {
    scheduled = false;
    const dialog = activeModal(doc);
    if (dialog === seen) return;
    if (dialog) {
      const focused = focusedElement(doc);
      if (focused && !dialog.contains(focused)) returnTo = focused;
      win.requestAnimationFrame(() => {
        if (activeModal(doc) === dialog && !dialog.contains(doc.activeElement)) focusDialog(dialog);
      });
    } else if (seen) {
      if (returnTo?.isConnected) returnTo.focus();
      else firstCanvas(doc)?.focus();
      returnTo = null;
    }
    seen = dialog;
  };
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    win.requestAnimationFrame(check);
  };
  const observer = new win.MutationObserver(schedule);
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  // A dialog is invisible (opacity 0) when its opening animation starts;
  // the end of an animation is the moment it can take the focus.
  doc.addEventListener('animationend', schedule, true);
  check();
  return () => {
    observer.disconnect();
    doc.removeEventListener('animationend', schedule, true);
  };
}
