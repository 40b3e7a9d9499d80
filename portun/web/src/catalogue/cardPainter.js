// Drawing one card of the canvas grid: the skeleton's placeholder, or the
// cover (zoomed and dimmed with the hover), the bottom gradient, the title
// wrapped from the bottom up, the meta line with year, rating and badges, and
// the resume label. Theme values come in `theme`.

const TITLE_FONT = '300 10px Inter, ui-sans-serif, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';
const META_FONT = '400 10px Inter, ui-sans-serif, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';
const LINE = 14;
const INSET = 8;

export const DEFAULT_THEME = Object.freeze({
  card: '#0c0c0c',
  skeleton: '#0d0d0d',
  skeletonBar: '#161616',
  placeholder: '#444',
  text: '#f3f3f3',
  hoverOverlay: '#000000bd',
  coverBrightness: 0.8,
  focusRing: '#fff',
  radius: 10,
  ratingHigh: '#fff',
  ratingMid: '#fff',
  ratingLow: '#fff',
  controlMs: 120,
  enterMs: 180,
  shimmerMs: 1000,
});

// Words laid into lines no wider than `width`; a word wider than a line is
// cut where it must be.
export function wrapText(measure, text, width) {
  const lines = [];
  let line = '';
  for (const word of String(text).split(/\s+/).filter(Boolean)) {
    const candidate = line === '' ? word : `${line} ${word}`;
    if (measure(candidate) <= width) {
      line = candidate;
      continue;
    }
    if (line !== '') lines.push(line);
    line = word;
    while (measure(line) > width && line.length > 1) {
      let cut = line.length - 1;
      while (cut > 1 && measure(line.slice(0, cut)) > width) cut -= 1;
      lines.push(line.slice(0, cut));
      line = line.slice(cut);
    }
  }
  if (line !== '') lines.push(line);
  return lines;
}

export function ratingColour(theme, rating) {
  if (rating >= 8) return theme.ratingHigh;
  if (rating >= 6) return theme.ratingMid;
  return theme.ratingLow;
}

function roundedClip(ctx, x, y, w, h, radius) {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, radius);
  ctx.clip();
}

// The placeholder card; its shimmer is laid over it (skeletonShimmer.js).
export function paintSkeleton(ctx, rect, theme) {
  const { x, y, width: w, height: h } = rect;
  ctx.save();
  roundedClip(ctx, x, y, w, h, theme.radius);
  ctx.fillStyle = theme.skeleton;
  ctx.fillRect(x, y, w, h);
  ctx.fillStyle = theme.skeletonBar;
  ctx.fillRect(x + INSET, y + h - 22 - 8, w * 0.65, 8);
  ctx.restore();
}

function paintCover(ctx, rect, bitmap, hover, opacity, theme) {
  const { x, y, width: w, height: h } = rect;
  const source = bitmap.image ?? bitmap;
  const zoom = 1 + 0.05 * hover;
  const scale = Math.max(w / bitmap.width, h / bitmap.height) * zoom;
  const dw = bitmap.width * scale;
  const dh = bitmap.height * scale;
  ctx.globalAlpha = opacity;
  ctx.drawImage(source, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh);
  const darken = (1 - theme.coverBrightness) * (1 - hover);
  if (darken > 0) {
    ctx.fillStyle = `rgba(0,0,0,${darken})`;
    ctx.fillRect(x, y, w, h);
  }
  ctx.globalAlpha = 1;
}

function paintPlaceholder(ctx, rect, theme) {
  const size = Math.min(36, rect.width * 0.3, rect.height * 0.2);
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  ctx.strokeStyle = theme.placeholder;
  ctx.fillStyle = theme.placeholder;
  ctx.lineWidth = Math.max(1, size / 14);
  ctx.beginPath();
  ctx.roundRect(cx - size / 2, cy - size / 2, size, size, size / 6);
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(cx - size / 2 + size * 0.12, cy + size * 0.3);
  ctx.lineTo(cx - size * 0.1, cy);
  ctx.lineTo(cx + size * 0.1, cy + size * 0.18);
  ctx.lineTo(cx + size * 0.38, cy - size * 0.12);
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(cx + size * 0.16, cy - size * 0.2, size * 0.08, 0, Math.PI * 2);
  ctx.fill();
}

function paintPill(ctx, x, y, text, fill, colour) {
  const width = ctx.measureText(text).width + 10;
  ctx.fillStyle = fill;
  ctx.beginPath();
  ctx.roundRect(x, y - 11, width, 14, 7);
  ctx.fill();
  ctx.fillStyle = colour;
  ctx.fillText(text, x + 5, y);
  return width;
}

function paintMeta(ctx, card, x, baseline, theme) {
  ctx.font = META_FONT;
  let at = x;
  if (card.year) {
    ctx.fillStyle = theme.text;
    const text = `${card.year}`;
    ctx.fillText(text, at, baseline);
    at += ctx.measureText(text).width + 6;
  }
  if (card.rating) {
    ctx.fillStyle = ratingColour(theme, card.rating);
    const text = `★ ${card.rating}`;
    ctx.fillText(text, at, baseline);
    at += ctx.measureText(text).width + 6;
  }
  if (card.adult) {
    ctx.fillStyle = 'rgba(220,38,38,0.85)';
    ctx.beginPath();
    ctx.roundRect(at, baseline - 11, 25, 14, 4);
    ctx.fill();
    ctx.fillStyle = '#fff';
    ctx.fillText('18+', at + 4, baseline);
    at += 31;
  }
  if (card.badge) paintPill(ctx, at, baseline, card.badge, 'rgba(255,255,255,0.16)', theme.text);
}

// `state`: {hover 0..1, opacity 0..1, bitmap or null, lines (the wrapped title)}.
export function paintCard(ctx, rect, card, state, theme) {
  const { x, y, width: w, height: h } = rect;
  ctx.save();
  roundedClip(ctx, x, y, w, h, theme.radius);
  ctx.fillStyle = theme.card;
  ctx.fillRect(x, y, w, h);
  if (state.bitmap) paintCover(ctx, rect, state.bitmap, state.hover, state.opacity, theme);
  else paintPlaceholder(ctx, rect, theme);
  const gradient = ctx.createLinearGradient(0, y + h * 0.6, 0, y + h);
  gradient.addColorStop(0, 'rgba(0,0,0,0)');
  gradient.addColorStop(1, 'rgba(0,0,0,0.85)');
  ctx.fillStyle = gradient;
  ctx.fillRect(x, y + h * 0.6, w, h * 0.4);
  if (state.hover > 0) {
    ctx.globalAlpha = state.hover;
    ctx.fillStyle = theme.hoverOverlay;
    ctx.fillRect(x, y, w, h);
    ctx.globalAlpha = 1;
  }
  let baseline = y + h - INSET - 2;
  ctx.textBaseline = 'alphabetic';
  if (card.resumeLabel) {
    ctx.font = META_FONT;
    ctx.fillStyle = theme.text;
    ctx.fillText(card.resumeLabel, x + INSET, baseline, w - 2 * INSET);
    baseline -= LINE;
  }
  if (card.year || card.rating || card.adult || card.badge) {
    paintMeta(ctx, card, x + INSET, baseline, theme);
    baseline -= LINE;
  }
  ctx.font = TITLE_FONT;
  ctx.fillStyle = theme.text;
  for (let i = state.lines.length - 1; i >= 0; i--) {
    ctx.fillText(state.lines[i], x + INSET, baseline);
    baseline -= LINE;
  }
  ctx.restore();
}

export function paintFocusRing(ctx, rect, theme, glow) {
  ctx.save();
  ctx.strokeStyle = theme.focusRing;
  ctx.lineWidth = 3;
  ctx.shadowColor = theme.focusRing;
  ctx.shadowBlur = glow;
  ctx.beginPath();
  ctx.roundRect(rect.x + 1.5, rect.y + 1.5, rect.width - 3, rect.height - 3, Math.max(0, theme.radius - 1.5));
  ctx.stroke();
  ctx.restore();
}

export { TITLE_FONT };
