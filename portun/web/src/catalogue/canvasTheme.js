// What the canvas takes from the page's style: colours and radius from the
// theme's custom properties, motion durations, whether motion is reduced, and
// the standard "ease" curve its hover animation follows.
import { DEFAULT_THEME } from './cardPainter.js';

// A cubic Bézier timing curve from (0,0) to (1,1) through (x1,y1), (x2,y2):
// the progress at time fraction `t`, solved by Newton steps, then bisection.
export function cubicBezier(x1, y1, x2, y2) {
  const cx = 3 * x1;
  const bx = 3 * (x2 - x1) - cx;
  const ax = 1 - cx - bx;
  const cy = 3 * y1;
  const by = 3 * (y2 - y1) - cy;
  const ay = 1 - cy - by;
  const sampleX = (s) => ((ax * s + bx) * s + cx) * s;
  const sampleY = (s) => ((ay * s + by) * s + cy) * s;
  const slopeX = (s) => (3 * ax * s + 2 * bx) * s + cx;
  return (t) => {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    let s = t;
    for (let i = 0; i < 8; i++) {
      const error = sampleX(s) - t;
      if (Math.abs(error) < 1e-6) return sampleY(s);
      const slope = slopeX(s);
      if (Math.abs(slope) < 1e-6) break;
      s -= error / slope;
    }
    let low = 0;
    let high = 1;
    s = t;
    for (let i = 0; i < 30 && high - low > 1e-7; i++) {
      if (sampleX(s) < t) low = s;
      else high = s;
      s = (low + high) / 2;
    }
    return sampleY(s);
  };
}

export const ease = cubicBezier(0.25, 0.1, 0.25, 1);

// "0.12s" or "120ms" in milliseconds; `fallback` for anything else.
export function durationMs(text, fallback) {
  const match = /^\s*(-?\d*\.?\d+)(ms|s)\s*$/.exec(String(text ?? ''));
  if (!match) return fallback;
  const value = Number(match[1]) * (match[2] === 's' ? 1000 : 1);
  return Number.isFinite(value) && value >= 0 ? value : fallback;
}

export function isTvDocument(doc = document) {
  return doc.documentElement.classList.contains('tv-mode') || /NalvoTV/.test(doc.defaultView?.navigator.userAgent ?? '');
}

export function prefersReducedMotion(doc = document) {
  const root = doc.documentElement;
  if (root.classList.contains('tv-mode') || root.dataset.motion === 'reduced') return true;
  if (root.dataset.motion === 'full') return false;
  return Boolean(doc.defaultView?.matchMedia?.('(prefers-reduced-motion: reduce)').matches);
}

export function readCanvasTheme(doc = document) {
  const style = doc.defaultView.getComputedStyle(doc.documentElement);
  const value = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
  const number = (name, fallback) => {
    const parsed = parseFloat(style.getPropertyValue(name));
    return Number.isFinite(parsed) ? parsed : fallback;
  };
  return {
    card: value('--catalog-card', DEFAULT_THEME.card),
    skeleton: value('--catalog-skeleton', DEFAULT_THEME.skeleton),
    skeletonBar: value('--catalog-skeleton-bar', DEFAULT_THEME.skeletonBar),
    placeholder: value('--catalog-placeholder', DEFAULT_THEME.placeholder),
    text: value('--catalog-text', DEFAULT_THEME.text),
    hoverOverlay: value('--catalog-hover-overlay', DEFAULT_THEME.hoverOverlay),
    coverBrightness: number('--catalog-cover-brightness', DEFAULT_THEME.coverBrightness),
    focusRing: value('--accent-strong', value('--accent', DEFAULT_THEME.focusRing)),
    radius: number('--radius-item', DEFAULT_THEME.radius),
    ratingHigh: value('--color-green', '#fff'),
    ratingMid: value('--color-yellow', '#fff'),
    ratingLow: value('--color-red', '#fff'),
    controlMs: durationMs(style.getPropertyValue('--motion-control'), DEFAULT_THEME.controlMs),
    enterMs: durationMs(style.getPropertyValue('--motion-enter'), DEFAULT_THEME.enterMs),
    shimmerMs: durationMs(style.getPropertyValue('--motion-shimmer'), DEFAULT_THEME.shimmerMs),
    reduced: prefersReducedMotion(doc),
    tv: isTvDocument(doc),
  };
}
