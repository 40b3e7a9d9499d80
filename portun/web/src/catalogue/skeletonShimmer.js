// The skeleton's shimmer: a light band sweeping over each placeholder card
// while the grid waits for its first titles. It is a CSS transform animation
// on elements laid over the canvas, so the compositor moves it: the canvas
// draws the placeholders once rather than every frame, and the page's main
// thread stays free for the replies and posters it is waiting on.

export class SkeletonShimmer {
  constructor(area) {
    this.area = area;
    this.doc = area.ownerDocument;
    this.layer = null;
    this.shown = '';
  }

  // Lays one shimmering cell over each of `rects` (grid coordinates).
  show(rects, { radius, durationMs }) {
    const key = `${radius}|${durationMs}|${rects.map((r) => `${r.x},${r.y},${r.width},${r.height}`).join(';')}`;
    if (this.layer && key === this.shown) return;
    this.hide();
    const layer = this.doc.createElement('div');
    layer.className = 'catalog-shimmer';
    layer.setAttribute('aria-hidden', 'true');
    layer.style.setProperty('--shimmer-duration', `${durationMs}ms`);
    for (const rect of rects) {
      const cell = this.doc.createElement('div');
      cell.className = 'catalog-shimmer-card';
      Object.assign(cell.style, {
        left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.width}px`, height: `${rect.height}px`, borderRadius: `${radius}px`,
      });
      layer.append(cell);
    }
    this.area.append(layer);
    this.layer = layer;
    this.shown = key;
  }

  hide() {
    this.layer?.remove();
    this.layer = null;
    this.shown = '';
  }
}
