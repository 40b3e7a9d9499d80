// What assistive technology learns of the painted grid. The canvas is a
// listbox; its options (one per card of the drawn band, named by the card's
// title and placed in the whole list by position and set size) live in a
// list beside it that is laid out but clipped to nothing, and the canvas owns
// them by id. They are not the canvas's fallback content: WebKitGTK builds a
// canvas's accessible children once and never learns of fallback content
// added afterwards, so a screen reader that had read the grid while it was
// loading kept an empty list. Laid-out elements are noticed as they come.
// The focused card is the listbox's active descendant, so moving along the
// grid reads the card reached, and activating an option clicks it, which
// chooses that card.

export class GridOptions {
  constructor(canvas, list, idPrefix) {
    this.canvas = canvas;
    this.list = list;
    this.doc = canvas.ownerDocument;
    this.idPrefix = idPrefix;
    this.shown = null;
    this.selected = null;
  }

  // The band's first and last (exclusive) index, the whole count, which list
  // the cards come from (a new `generation` for a new list), the card of an
  // index, and the focused card's index.
  sync({ first, last, count, generation, cardOf, loading }, focused) {
    const { canvas } = this;
    if (loading) canvas.setAttribute('aria-busy', 'true');
    else canvas.removeAttribute('aria-busy');
    const span = loading ? { first: 0, last: 0, count: 0, generation, cardOf } : { first, last, count, generation, cardOf };
    if (!this.shown || ['first', 'last', 'count', 'generation'].some((key) => this.shown[key] !== span[key])) {
      this.fill(span);
      this.shown = span;
      this.selected = null;
    }
    this.select(focused);
  }

  fill({ first, last, count, cardOf }) {
    const options = [];
    for (let index = first; index < last; index++) {
      const card = cardOf(index);
      if (!card) continue;
      const option = this.doc.createElement('div');
      option.id = `${this.idPrefix}${index}`;
      option.setAttribute('role', 'option');
      option.setAttribute('aria-posinset', String(index + 1));
      option.setAttribute('aria-setsize', String(count));
      option.setAttribute('aria-selected', 'false');
      option.dataset.index = String(index);
      option.textContent = String(card.title ?? '');
      options.push(option);
    }
    this.list.replaceChildren(...options);
    if (options.length > 0) this.canvas.setAttribute('aria-owns', options.map((option) => option.id).join(' '));
    else this.canvas.removeAttribute('aria-owns');
  }

  select(index) {
    const option = index >= 0 ? this.doc.getElementById(`${this.idPrefix}${index}`) : null;
    const owned = option?.parentNode === this.list ? option : null;
    if (owned === this.selected) return;
    this.selected?.setAttribute('aria-selected', 'false');
    this.selected = owned;
    if (owned) {
      owned.setAttribute('aria-selected', 'true');
      this.canvas.setAttribute('aria-activedescendant', owned.id);
    } else {
      this.canvas.removeAttribute('aria-activedescendant');
    }
  }
}

// The card a click on an option chooses; null for a click elsewhere.
export function optionIndex(target) {
  const index = Number.parseInt(target?.dataset?.index ?? '', 10);
  return Number.isSafeInteger(index) && index >= 0 ? index : null;
}
