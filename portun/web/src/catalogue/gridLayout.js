// The poster grid's geometry: columns, card size and height for a width and a
// count, and which rows a viewport needs drawn.

const POSTER_MIN_WIDTH = 150;
const TILE_MIN_WIDTH = 130;

export function computeGridLayout(width, count, posters = true) {
  const gap = posters ? 12 : 8;
  const usable = Math.max(0, Number.isFinite(width) ? width : 0);
  const columns = Math.max(1, Math.floor((usable + gap) / ((posters ? POSTER_MIN_WIDTH : TILE_MIN_WIDTH) + gap)));
  const cardWidth = Math.max(0, (usable - (columns - 1) * gap) / columns);
  const cardHeight = posters ? 1.5 * cardWidth : Math.max(70, 1.05 * cardWidth);
  const stride = cardHeight + gap;
  const rows = Math.ceil(Math.max(0, count) / columns);
  return {
    gap, columns, cardWidth, cardHeight, stride, rows, count: Math.max(0, count),
    totalHeight: Math.max(0, rows * stride - gap),
  };
}

// Where card `index` sits inside the grid.
export function cardRect(layout, index) {
  const row = Math.floor(index / layout.columns);
  const column = index % layout.columns;
  return {
    x: column * (layout.cardWidth + layout.gap), y: row * layout.stride, width: layout.cardWidth, height: layout.cardHeight,
  };
}

// The card under a point of the grid; -1 over a gap or past the last card.
export function cardAt(layout, x, y) {
  if (!(x >= 0 && y >= 0) || layout.count === 0) return -1;
  const column = Math.floor(x / (layout.cardWidth + layout.gap));
  const row = Math.floor(y / layout.stride);
  if (column >= layout.columns) return -1;
  if (x - column * (layout.cardWidth + layout.gap) > layout.cardWidth || y - row * layout.stride > layout.cardHeight) return -1;
  const index = row * layout.columns + column;
  return index < layout.count ? index : -1;
}

// The band of rows the canvas covers for a viewport (`top` and `height` in
// grid coordinates): from one row above the first visible row to two rows
// below the viewport; `ahead` rows more on each side for image loading. The
// band always spans as many rows as the viewport can touch plus those three,
// so that scrolling moves the canvas without resizing it.
export function canvasWindow(layout, top, height, ahead = 0) {
  const lastIndex = Math.max(0, layout.rows - 1);
  const firstVisible = Math.min(lastIndex, Math.max(0, Math.floor(top / layout.stride)));
  const lastVisible = Math.max(firstVisible, Math.min(lastIndex, Math.floor((top + height) / layout.stride)));
  const span = Math.ceil(Math.max(0, height) / layout.stride) + 1 + 3;
  const firstRow = Math.max(0, firstVisible - 1);
  const lastRow = Math.min(lastIndex, firstRow + span - 1);
  return {
    firstRow,
    lastRow,
    y: firstRow * layout.stride,
    height: Math.max(0, Math.min(layout.totalHeight, (lastRow + 1) * layout.stride - layout.gap) - firstRow * layout.stride),
    firstVisible,
    lastVisible,
    firstAhead: Math.max(0, firstVisible - ahead),
    lastAhead: Math.min(lastIndex, lastVisible + ahead),
  };
}

// The card focus moves to from `index` for a key; `index` itself when it cannot
// move, 'search' for up from the first row.
export function moveFocusIndex(layout, index, key) {
  const last = layout.count - 1;
  if (last < 0) return index;
  const column = index % layout.columns;
  switch (key) {
    case 'ArrowLeft': return column > 0 ? index - 1 : index;
    case 'ArrowRight': return column < layout.columns - 1 && index < last ? index + 1 : index;
    case 'ArrowUp': return index < layout.columns ? 'search' : index - layout.columns;
    // A shorter last row: down from above its end lands on its last card.
    case 'ArrowDown':
      if (index + layout.columns <= last) return index + layout.columns;
      return Math.floor(index / layout.columns) < Math.floor(last / layout.columns) ? last : index;
    case 'Home': return 0;
    case 'End': return last;
    default: return index;
  }
}
