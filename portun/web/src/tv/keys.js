// The TV key handler: arrow keys move the focus spatially (kept inside an
// open dialog), the select keys click, tabs and the search field keep their
// own behaviour where a remote needs it.
import {
  activeModal, firstCanvas, focusFirst, focusableElements, focusedElement,
} from './focus.js';
import { centreOf, pickSpatialTarget } from './spatial.js';

const DIRECTIONS = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };
const SELECT_KEYS = new Set(['Enter', ' ', 'Select']);
const TEXT_ENTRY = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

function claim(event) {
  event.preventDefault();
  event.stopPropagation();
}

export function moveFocus(doc, focused, direction) {
  const dialog = activeModal(doc);
  if (dialog && (!focused || !dialog.contains(focused))) return focusFirst(dialog);
  const origin = centreOf((focused ?? doc.documentElement).getBoundingClientRect());
  const candidates = focusableElements(dialog)
    .filter((element) => element !== focused)
    .map((element) => ({ element, ...centreOf(element.getBoundingClientRect()) }));
  const target = pickSpatialTarget(origin, candidates, direction);
  target?.element.focus();
  return Boolean(target);
}

function handleSelect(event, doc, focused) {
  if (focused) {
    if (TEXT_ENTRY.has(focused.tagName)) return;
    claim(event);
    focused.click();
    return;
  }
  event.preventDefault();
  focusFirst(activeModal(doc));
}

function handleTextInput(event, doc, direction) {
  if (direction === 'left' || direction === 'right') return true;
  if (direction !== 'down') return false;
  const target = doc.querySelector('.watch-resume-card') ?? firstCanvas(doc);
  if (target) {
    event.preventDefault();
    target.focus();
  }
  return true;
}

function handleTab(event, focused, direction) {
  const tabs = [...focused.parentElement.children].filter((el) => el.getAttribute('role') === 'tab');
  const next = tabs[tabs.indexOf(focused) + (direction === 'left' ? -1 : 1)];
  event.preventDefault();
  if (!next) return;
  next.focus();
  next.click();
}

export function handleTvKey(event) {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const doc = event.currentTarget?.nodeType === 9 ? event.currentTarget : document;
  const direction = DIRECTIONS[event.key];
  const focused = focusedElement(doc);
  if (focused?.hasAttribute('data-tv-canvas')) return;
  if (!direction) {
    if (SELECT_KEYS.has(event.key)) handleSelect(event, doc, focused);
    return;
  }
  if (focused?.matches('input[type="search"], input[type="text"]') && handleTextInput(event, doc, direction)) return;
  if (focused?.getAttribute('role') === 'tab' && (direction === 'left' || direction === 'right')) {
    handleTab(event, focused, direction);
    return;
  }
  if (focused?.matches('.watch-resume-card') && direction === 'down') {
    const canvas = firstCanvas(doc);
    if (canvas) {
      event.preventDefault();
      canvas.focus();
      return;
    }
  }
  claim(event);
  if (!moveFocus(doc, focused, direction) && !focused) focusFirst(activeModal(doc));
}
