// The canvas grid's engine: it owns one canvas that covers only a band of
// rows around the viewport, draws at most once per animation frame and then
// only the cards that changed, animates hover, keeps the focused card, and
// feeds the image cache with the visible and look-ahead cards' posters.
import { getScrollContainer, getScrollTop, setScrollTop } from '../components/scroll.js';
import {
  TITLE_FONT, paintCard, paintFocusRing, paintSkeleton, wrapText,
} from './cardPainter.js';
import { ease, readCanvasTheme } from './canvasTheme.js';
import { canvasWindow, cardAt, cardRect, computeGridLayout, moveFocusIndex } from './gridLayout.js';
import { GridOptions, optionIndex } from './gridOptions.js';
import {
  IMAGE_LIMITS, TV_IMAGE_LIMITS, createImageCache, decodeCover, fetchCoverBlob,
} from './imageCache.js';
import { SkeletonShimmer } from './skeletonShimmer.js';
import { whenIdle } from '../shared/idle.js';

export const SKELETON_CARDS = 18;
const LOOK_AHEAD_ROWS = 2;
const FOCUS_MARGIN = 76;
const SELECT_KEYS = new Set(['Enter', ' ', 'Select']);
const SELECT_CODES = new Set([13, 23, 66]);
const MOVE_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End']);

// Small covers save bandwidth where the connection asks for it.
function wantsSmallCovers(nav = globalThis.navigator) {
  const connection = nav?.connection;
  if (!connection) return false;
  return connection.saveData === true || ['slow-2g', '2g', '3g'].includes(connection.effectiveType);
}

export class GridPainter {
  constructor({
    area, canvas, optionList, onSelect, onSearchFocus, optionIdPrefix = 'catalog-card-',
  }) {
    this.area = area;
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.doc = canvas.ownerDocument;
    this.win = this.doc.defaultView;
    this.onSelect = onSelect;
    this.onSearchFocus = onSearchFocus;
    this.props = { items: [], getCard: () => null, loading: false, active: true, posters: true };
    this.cards = new Map();
    this.generation = 0;
    this.optionList = optionList;
    this.options = new GridOptions(canvas, optionList, optionIdPrefix);
    this.states = new Map();
    this.focusIndex = 0;
    this.hoverIndex = -1;
    this.frame = 0;
    this.full = true;
    // The generation whose off-screen band rows wait for an idle moment.
    this.restHeld = null;
    this.destroyed = false;
    this.placed = null;
    this.theme = readCanvasTheme(this.doc);
    this.shimmer = new SkeletonShimmer(area);
    this.images = createImageCache({
      limits: this.theme.tv ? TV_IMAGE_LIMITS : IMAGE_LIMITS,
      fetchBlob: fetchCoverBlob,
      decode: (blob, w, h) => decodeCover(blob, w, h, { quality: this.theme.tv ? 'low' : 'high' }),
      onChange: () => this.schedule(),
    });
    this.listen();
  }

  listen() {
    const { win, doc, canvas, optionList } = this;
    const container = getScrollContainer(doc);
    this.container = container;
    const schedule = () => this.schedule();
    const restyle = () => {
      this.theme = readCanvasTheme(doc);
      this.images.setLimits(this.theme.tv ? TV_IMAGE_LIMITS : IMAGE_LIMITS);
      // A new font or style measures text anew.
      for (const state of this.states.values()) state.lineWidth = undefined;
      this.full = true;
      this.schedule();
    };
    const resize = () => {
      this.full = true;
      this.schedule();
    };
    const onFocus = () => {
      if (this.focusIndex >= this.count()) this.focusIndex = 0;
      this.full = true;
      this.scrollToFocus();
      this.schedule();
    };
    const motion = win.matchMedia?.('(prefers-reduced-motion: reduce)');
    // [target, event, handler, options]; the same table takes them off again.
    const listeners = [
      [container, 'scroll', schedule, { passive: true }],
      [win, 'resize', resize],
      [canvas, 'pointermove', (event) => this.setHover(this.indexAt(event))],
      [canvas, 'pointerleave', () => this.setHover(-1)],
      [canvas, 'focus', onFocus],
      [canvas, 'blur', resize],
      [canvas, 'keydown', (event) => this.onKey(event)],
      [canvas, 'click', (event) => this.onClick(event)],
      [optionList, 'click', (event) => optionIndex(event.target) !== null && this.onClick(event)],
      [motion, 'change', restyle],
      [doc.fonts, 'loadingdone', restyle],
    ].filter(([target]) => typeof target?.addEventListener === 'function');
    for (const [target, type, handler, options] of listeners) target.addEventListener(type, handler, options);
    const resizeObserver = typeof ResizeObserver === 'function' ? new ResizeObserver(resize) : null;
    resizeObserver?.observe(this.area);
    const styleObserver = new MutationObserver(restyle);
    styleObserver.observe(doc.documentElement, { attributes: true, attributeFilter: ['class', 'style', 'data-theme', 'data-motion'] });
    this.unlisten = () => {
      for (const [target, type, handler] of listeners) target.removeEventListener(type, handler);
      resizeObserver?.disconnect();
      styleObserver.disconnect();
    };
  }

  destroy() {
    this.destroyed = true;
    this.unlisten();
    this.shimmer.hide();
    if (this.frame) this.win.cancelAnimationFrame(this.frame);
    this.images.clear();
  }

  update(props) {
    const changed = props.items !== this.props.items || props.getCard !== this.props.getCard
      || props.loading !== this.props.loading;
    const holding = changed && this.holdsRows();
    this.props = props;
    if (changed) {
      this.generation += 1;
      this.cards.clear();
      this.states.clear();
      this.full = true;
      if (this.focusIndex >= this.count()) this.focusIndex = Math.max(0, this.count() - 1);
      if (holding) this.holdOffscreenRows();
      this.startVisibleCovers();
    }
    this.schedule();
  }

  // A new list's first frames draw only the rows on screen; the band's rows
  // above and below them (and their posters) follow once the page is idle.
  // The first frame also lays out, measures every title it draws and has the
  // whole canvas handed to the compositor, and the first posters' bytes wait
  // behind it.
  // Only while the first titles are coming: a list that replaces titles
  // already drawn (a later feed reply, often while the user scrolls) gains
  // nothing from it and would cost a second full redraw.
  holdsRows() {
    return this.props.loading || this.props.items.length === 0 || this.restHeld === this.generation;
  }

  holdOffscreenRows() {
    if (this.props.loading || this.props.items.length === 0) return;
    const generation = this.generation;
    this.restHeld = generation;
    whenIdle(() => {
      if (this.destroyed || this.restHeld !== generation) return;
      this.restHeld = null;
      this.schedule();
    }, this.win);
  }

  // The visible cards' posters are asked for as soon as the cards are known,
  // not at the next frame: while a page is busy (a large catalogue arriving)
  // that frame can be long in coming, and the posters' requests and decoding
  // then wait for it too.
  startVisibleCovers() {
    const { props, theme } = this;
    if (props.loading || !props.active || props.items.length === 0 || this.area.clientWidth === 0) return;
    const layout = this.layout();
    const dpr = theme.tv ? 1 : Math.max(1, this.win.devicePixelRatio || 1);
    const { top, height } = this.viewport();
    const band = this.band(layout, top, height);
    const last = Math.min(layout.count, (band.lastRow + 1) * layout.columns);
    for (let index = band.firstRow * layout.columns; index < last; index++) {
      const card = this.card(index);
      if (card) this.coverFor(card, layout, dpr, false);
    }
  }

  // The rows the canvas covers: the band around the viewport, or only the
  // rows on screen while the others are held (a smaller canvas, too, which
  // costs less to hand to the compositor each frame).
  band(layout, top, height) {
    const band = canvasWindow(layout, top, height, LOOK_AHEAD_ROWS);
    if (this.restHeld !== this.generation) return band;
    const { firstVisible: firstRow, lastVisible: lastRow } = band;
    const y = firstRow * layout.stride;
    return { ...band, firstRow, lastRow, y, height: Math.max(0, Math.min(layout.totalHeight, (lastRow + 1) * layout.stride - layout.gap) - y) };
  }

  count() {
    return this.props.loading ? SKELETON_CARDS : this.props.items.length;
  }

  layout() {
    return computeGridLayout(this.area.clientWidth, this.count(), this.props.posters);
  }

  // Card data is made only for the cards drawn or loaded ahead.
  card(index) {
    let card = this.cards.get(index);
    if (card === undefined) {
      card = this.props.getCard(index) ?? null;
      this.cards.set(index, card);
    }
    return card;
  }

  schedule() {
    if (this.frame || !this.props.active) return;
    this.frame = this.win.requestAnimationFrame((time) => {
      this.frame = 0;
      this.draw(time);
    });
  }

  // The viewport in grid coordinates.
  viewport() {
    const { container, area } = this;
    const isWindow = container === this.win;
    const containerTop = isWindow ? 0 : container.getBoundingClientRect().top;
    const height = isWindow ? this.win.innerHeight : container.clientHeight;
    return { top: containerTop - area.getBoundingClientRect().top, height };
  }

  indexAt(event) {
    if (!this.placed || this.props.loading) return -1;
    return cardAt(this.placed.layout, event.offsetX, event.offsetY + this.placed.window.y);
  }

  setHover(index) {
    if (index === this.hoverIndex) return;
    this.hoverIndex = index;
    this.canvas.style.cursor = index >= 0 ? 'pointer' : '';
    this.schedule();
  }

  onClick(event) {
    if (this.props.loading) return;
    // A click on a card's option (assistive technology activating it) means
    // that card; a click the keyboard made has no position: the focused card.
    const index = optionIndex(event.target) ?? (event.detail === 0 ? this.focusIndex : this.indexAt(event));
    if (!(index >= 0 && index < this.count())) return;
    // The focus follows the clicked card, so its ring marks that card.
    if (index !== this.focusIndex) {
      this.focusIndex = index;
      this.full = true;
      this.schedule();
    }
    this.onSelect?.(index);
  }

  onKey(event) {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (SELECT_KEYS.has(event.key) || SELECT_CODES.has(event.keyCode)) {
      event.preventDefault();
      event.stopPropagation();
      if (!this.props.loading && this.focusIndex < this.count()) this.onSelect?.(this.focusIndex);
      return;
    }
    if (!MOVE_KEYS.has(event.key)) return;
    event.preventDefault();
    event.stopPropagation();
    if (this.props.loading) return;
    const next = moveFocusIndex(this.layout(), this.focusIndex, event.key);
    if (next === 'search') {
      this.onSearchFocus?.();
      return;
    }
    if (next === this.focusIndex) return;
    this.focusIndex = next;
    this.full = true;
    this.scrollToFocus();
    this.schedule();
  }

  scrollToFocus() {
    const layout = this.layout();
    if (this.focusIndex >= layout.count) return;
    const rect = cardRect(layout, this.focusIndex);
    const { top, height } = this.viewport();
    const scroll = getScrollTop(this.container);
    if (rect.y - FOCUS_MARGIN < top) setScrollTop(this.container, scroll + rect.y - FOCUS_MARGIN - top);
    else if (rect.y + rect.height + FOCUS_MARGIN > top + height) {
      setScrollTop(this.container, scroll + rect.y + rect.height + FOCUS_MARGIN - top - height);
    }
  }

  // The hover amount of a card at `now`, following the "ease" curve.
  hoverOf(index, now) {
    const target = index === this.hoverIndex ? 1 : 0;
    let state = this.states.get(index);
    if (!state) {
      state = { from: target, to: target, start: now, drawn: null };
      this.states.set(index, state);
    }
    if (state.to !== target) {
      const current = this.hoverValue(state, now);
      state.from = current;
      state.to = target;
      state.start = now;
    }
    return this.hoverValue(state, now);
  }

  hoverValue(state, now) {
    const duration = this.theme.reduced ? 0 : this.theme.controlMs;
    const t = duration > 0 ? Math.min(1, (now - state.start) / duration) : 1;
    return state.from + (state.to - state.from) * ease(t);
  }

  // The card's poster record; while the grid flies past (more than a
  // viewport a frame) no new image is started, only those already held shown.
  coverFor(card, layout, dpr, flying) {
    const small = wantsSmallCovers(this.win.navigator) ? card.smallCover : undefined;
    const width = layout.cardWidth * 1.05 * dpr;
    const height = layout.cardHeight * 1.05 * dpr;
    const get = (url) => (flying ? this.images.peek(url) ?? null : this.images.request(url, width, height));
    if (small) {
      const record = get(small);
      if ((record && !record.failed) || !card.cover) return record;
    }
    return card.cover ? get(card.cover) : null;
  }

  // Positions and sizes the canvas over the band of rows around the viewport.
  place(layout, band, dpr) {
    const { canvas } = this;
    const width = Math.max(0, this.area.clientWidth);
    const pixelWidth = Math.round(width * dpr);
    const pixelHeight = Math.round(band.height * dpr);
    const placed = this.placed;
    const same = placed && placed.y === band.y && placed.width === width && placed.height === band.height
      && placed.dpr === dpr && placed.layout.cardWidth === layout.cardWidth && placed.layout.count === layout.count;
    if (same) return false;
    if (canvas.width !== pixelWidth) canvas.width = pixelWidth;
    if (canvas.height !== pixelHeight) canvas.height = pixelHeight;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${band.height}px`;
    canvas.style.transform = `translateY(${band.y}px)`;
    return true;
  }

  draw(now) {
    const { props, theme } = this;
    if (!props.active) return;
    const layout = this.layout();
    this.area.style.height = `${layout.totalHeight}px`;
    const dpr = theme.tv ? 1 : Math.max(1, this.win.devicePixelRatio || 1);
    const { top, height } = this.viewport();
    const band = this.band(layout, top, height);
    const flying = this.lastTop !== undefined && Math.abs(top - this.lastTop) > height;
    this.lastTop = top;
    const moved = this.place(layout, band, dpr);
    const full = this.full || moved;
    this.full = false;
    this.placed = { layout, window: band, y: band.y, width: this.area.clientWidth, height: band.height, dpr };
    const { ctx } = this;
    ctx.setTransform(dpr, 0, 0, dpr, 0, -band.y * dpr);
    if (full) ctx.clearRect(0, band.y, this.area.clientWidth, band.height);
    const focused = this.doc.activeElement === this.canvas ? this.focusIndex : -1;
    let animating = false;
    let refocus = false;
    const needed = new Set();
    const first = band.firstRow * layout.columns;
    const last = Math.min(layout.count, (band.lastRow + 1) * layout.columns);
    if (props.loading) this.drawSkeleton(layout, first, last, full);
    else this.shimmer.hide();
    for (let index = first; index < last && !props.loading; index++) {
      const rect = cardRect(layout, index);
      const result = this.drawCard(index, rect, layout, dpr, now, full, needed, flying);
      animating ||= result.animating;
      if (result.drawn && index === focused) refocus = true;
    }
    this.options.sync({
      first, last, count: layout.count, generation: this.generation, cardOf: (index) => this.card(index), loading: props.loading,
    }, this.focusIndex);
    if (!props.loading && !flying && this.restHeld !== this.generation) this.loadAhead(layout, band, dpr, needed);
    if (focused >= first && focused < last && (full || refocus)) {
      paintFocusRing(ctx, cardRect(layout, focused), theme, theme.tv ? 8 : 16);
    }
    if (!flying) this.images.trim(needed);
    // After a flight, one more frame starts the posters where it stopped.
    if (animating || flying) this.schedule();
  }

  // The placeholders are drawn still, once; their shimmer moves on its own.
  drawSkeleton(layout, first, last, full) {
    const rects = [];
    for (let index = first; index < last; index++) rects.push(cardRect(layout, index));
    if (full) {
      for (const rect of rects) {
        this.ctx.clearRect(rect.x, rect.y, rect.width, rect.height);
        paintSkeleton(this.ctx, rect, this.theme);
      }
    }
    if (this.theme.reduced) this.shimmer.hide();
    else this.shimmer.show(rects, { radius: this.theme.radius, durationMs: this.theme.shimmerMs });
  }

  drawCard(index, rect, layout, dpr, now, full, needed, flying) {
    const card = this.card(index);
    if (!card) return { drawn: false, animating: false };
    const record = this.coverFor(card, layout, dpr, flying);
    if (record) needed.add(record.url);
    const hover = this.hoverOf(index, now);
    const bitmap = record?.bitmap ?? null;
    const opacity = bitmap && record.loadedAt !== null && !this.theme.reduced && this.theme.enterMs > 0
      ? Math.min(1, Math.max(0, (Date.now() - record.loadedAt) / this.theme.enterMs)) : 1;
    const state = this.states.get(index);
    const signature = `${hover}|${opacity}|${bitmap ? `${bitmap.width}x${bitmap.height}` : 'none'}`;
    const animating = hover !== state.to || opacity < 1;
    if (!full && state.drawn === signature && index !== this.focusIndex) return { drawn: false, animating };
    if (!full && index === this.focusIndex && this.doc.activeElement === this.canvas && state.drawn !== signature) {
      // The focus ring's glow reaches past the card: repaint everything.
      this.full = true;
      return { drawn: false, animating: true };
    }
    state.drawn = signature;
    // Wrapped lines are kept per card until its width changes.
    const lineWidth = layout.cardWidth - 16;
    if (state.lineWidth !== lineWidth) {
      state.lines = this.wrapTitle(card, lineWidth);
      state.lineWidth = lineWidth;
    }
    if (!full) this.ctx.clearRect(rect.x, rect.y, rect.width, rect.height);
    paintCard(this.ctx, rect, card, { hover, opacity, bitmap, lines: state.lines }, this.theme);
    return { drawn: true, animating };
  }

  wrapTitle(card, width) {
    const { ctx } = this;
    ctx.font = TITLE_FONT;
    const widths = new Map();
    const measure = (text) => {
      let w = widths.get(text);
      if (w === undefined) {
        w = ctx.measureText(text).width;
        widths.set(text, w);
      }
      return w;
    };
    return wrapText(measure, String(card.title ?? '').toLowerCase(), width);
  }

  // Starts the posters of the look-ahead rows above and below the band.
  loadAhead(layout, band, dpr, needed) {
    const ranges = [
      [band.firstAhead * layout.columns, band.firstRow * layout.columns],
      [(band.lastRow + 1) * layout.columns, (band.lastAhead + 1) * layout.columns],
    ];
    for (const [from, to] of ranges) {
      for (let index = from; index < Math.min(to, layout.count); index++) {
        const card = this.card(index);
        const record = card ? this.coverFor(card, layout, dpr, false) : null;
        if (record) needed.add(record.url);
      }
    }
  }
}
