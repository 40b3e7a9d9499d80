// The modal controller: every open modal of a page shares one overlay
// ("#overlay"), shown while any modal that wants it is open, and the page's
// motion pauses while any modal is open. The counts are the page's own and
// never go below 0, whatever order modals open and close in.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

const pages = new WeakMap();

function pageCounts(doc) {
  let counts = pages.get(doc);
  if (!counts) {
    counts = { overlays: 0, modals: 0 };
    pages.set(doc, counts);
  }
  return counts;
}

export function overlayElement(doc = document) {
  let overlay = doc.getElementById('overlay');
  if (!overlay) {
    overlay = doc.createElement('div');
    overlay.id = 'overlay';
    doc.body.appendChild(overlay);
  }
  return overlay;
}

function show(doc, counts) {
  overlayElement(doc).classList.toggle('show', counts.overlays > 0);
  doc.documentElement.classList.toggle('modal-motion-paused', counts.modals > 0);
}

// One modal's holds on the page counts: taken and released at most once each.
function holdsFor(doc) {
  const counts = pageCounts(doc);
  const held = { modal: false, overlay: false };
  const set = (kind, on) => {
    if (held[kind] === on) return;
    held[kind] = on;
    const key = kind === 'modal' ? 'modals' : 'overlays';
    counts[key] = Math.max(0, counts[key] + (on ? 1 : -1));
    show(doc, counts);
  };
  return { set, releaseAll: () => { set('overlay', false); set('modal', false); } };
}

export function useModal({
  visible, isClosing, onRequestClose, onCloseComplete, closeOnEscape = true, closeOnOverlay = true, useOverlay = true,
}) {
  const holds = useRef(null);
  holds.current ??= holdsFor(document);
  const latest = useRef({});
  latest.current = { onRequestClose, onCloseComplete, closeOnEscape, closeOnOverlay };

  useLayoutEffect(() => {
    const { set } = holds.current;
    if (!visible && !isClosing) {
      holds.current.releaseAll();
      return;
    }
    if (visible && !isClosing) set('modal', true);
    set('overlay', Boolean(visible && !isClosing && useOverlay));
  }, [visible, isClosing, useOverlay]);

  useEffect(() => () => holds.current.releaseAll(), []);

  useEffect(() => {
    if (!visible || isClosing) return undefined;
    const onKey = (event) => {
      if (event.key === 'Escape' && latest.current.closeOnEscape) latest.current.onRequestClose?.();
    };
    const onClick = (event) => {
      if (latest.current.closeOnOverlay && event.target?.id === 'overlay') latest.current.onRequestClose?.();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('click', onClick);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('click', onClick);
    };
  }, [visible, isClosing]);

  const onAnimationEnd = (event) => {
    if (!isClosing || event.animationName !== 'modalOut' || event.target !== event.currentTarget) return;
    holds.current.releaseAll();
    latest.current.onCloseComplete?.();
  };

  return { modalStateClass: isClosing ? 'modal-closing' : 'modal-visible', onAnimationEnd };
}
