// Which elements a remote control can focus, and the page's focus anchors:
// the open dialog, its first control, the catalogue canvas.

export const FOCUSABLE_SELECTOR = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[role="tab"]',
  '[role="slider"]',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

export function isVisibleForFocus(element) {
  if (!element?.isConnected || element.closest('[aria-hidden="true"]')) return false;
  const style = element.ownerDocument.defaultView.getComputedStyle(element);
  if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0) return false;
  const box = element.getBoundingClientRect();
  return box.width > 1 && box.height > 1;
}

const isCandidate = (element) => !element.hasAttribute('data-tv-skip') && isVisibleForFocus(element);

export function focusableElements(root = null) {
  const scope = root ?? document;
  return [...scope.querySelectorAll(FOCUSABLE_SELECTOR)].filter(isCandidate);
}

export function focusFirst(root = null) {
  const [first] = focusableElements(root);
  if (!first) return false;
  first.focus();
  return true;
}

export function firstCanvas(doc = document) {
  return [...doc.querySelectorAll('[data-tv-canvas]')].find(isVisibleForFocus) ?? null;
}

export function activeModal(doc = document) {
  return [...doc.querySelectorAll('.popup.modal-visible')].find(isVisibleForFocus) ?? null;
}

// The element that has the focus, or null when only the page has it.
export function focusedElement(doc = document) {
  const active = doc.activeElement;
  return active instanceof doc.defaultView.HTMLElement && active !== doc.body ? active : null;
}
