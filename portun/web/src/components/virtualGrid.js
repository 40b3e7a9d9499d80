// A grid that renders only the rows near the visible part of its scroll
// container, with spacers above and below that keep the scroll height.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { getScrollContainer, getScrollTop } from './scroll.js';

export const INITIAL_ITEMS = 18;
const SPACER = /\b(?:catalog-virtual-spacer|episode-picker-virtual-spacer)\b/;

export const initialRange = (count) => ({ start: 0, end: Math.min(INITIAL_ITEMS, count), topSpacer: 0, bottomSpacer: 0 });

// The items to render for a measured grid; null when it cannot be measured.
export function computeRange({ count, columns, rowHeight, gap, offset, scroll, height }) {
  if (!(rowHeight > 0)) return null;
  const stride = rowHeight + gap;
  const rows = Math.ceil(count / columns);
  const top = Math.max(0, scroll - offset);
  const firstRow = Math.max(0, Math.floor(top / stride) - 2);
  const lastRow = Math.min(rows, Math.ceil((top + height) / stride) + 2);
  const bottom = (rows - lastRow) * stride - gap;
  return {
    start: Math.min(count, firstRow * columns),
    end: Math.min(count, lastRow * columns),
    topSpacer: firstRow > 0 ? firstRow * stride - gap : 0,
    bottomSpacer: bottom > 0 ? bottom : 0,
  };
}

const sameRange = (a, b) => a.start === b.start && a.end === b.end
  && a.topSpacer === b.topSpacer && a.bottomSpacer === b.bottomSpacer;

function measure(grid, container) {
  const style = getComputedStyle(grid);
  const tracks = style.gridTemplateColumns.trim().split(/\s+/).filter((t) => t !== '' && t !== 'none');
  const first = [...grid.children].find((child) => !SPACER.test(child.className ?? ''));
  const isWindow = container === container.window;
  const containerTop = isWindow ? 0 : container.getBoundingClientRect().top;
  const scroll = getScrollTop(container);
  return {
    columns: Math.max(1, tracks.length),
    rowHeight: first ? first.getBoundingClientRect().height : 0,
    gap: parseFloat(style.rowGap) || 0,
    offset: grid.getBoundingClientRect().top - containerTop + scroll,
    scroll,
    height: isWindow ? container.innerHeight : container.clientHeight,
  };
}

export function useVirtualGrid(items, active, containerRef) {
  const gridRef = useRef(null);
  const count = items.length;
  // The range belongs to the item count it was computed for; a new count
  // starts again from the initial range.
  const [stored, setStored] = useState(() => ({ count, range: initialRange(count) }));
  const range = stored.count === count ? stored.range : initialRange(count);
  const countRef = useRef(count);
  countRef.current = count;

  useLayoutEffect(() => {
    if (!active) return undefined;
    const grid = gridRef.current;
    const container = containerRef?.current ?? getScrollContainer();
    if (!grid || !container) return undefined;
    let metrics = null;
    let frame = 0;
    const update = () => {
      const itemCount = countRef.current;
      const next = computeRange({ ...metrics, scroll: getScrollTop(container), count: itemCount });
      if (!next) return;
      setStored((current) => (current.count === itemCount && sameRange(current.range, next)
        ? current : { count: itemCount, range: next }));
    };
    const remeasure = () => {
      metrics = measure(grid, container);
      update();
    };
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (!metrics) metrics = measure(grid, container);
        update();
      });
    };
    remeasure();
    container.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('resize', remeasure);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(remeasure) : null;
    observer?.observe(grid);
    return () => {
      cancelAnimationFrame(frame);
      container.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', remeasure);
      observer?.disconnect();
    };
  }, [active, count, containerRef]);

  const visibleItems = useMemo(() => items.slice(range.start, range.end), [items, range.start, range.end]);
  return { gridRef, range, visibleItems };
}
