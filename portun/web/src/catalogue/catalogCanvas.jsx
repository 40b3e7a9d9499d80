// The poster grid as a Preact component: an area as tall as the whole grid
// holding one canvas that the grid painter moves, sizes and draws, and the
// unseen list of its cards that assistive technology reads.
import { useId, useLayoutEffect, useRef } from 'preact/hooks';
import { GridPainter } from './gridPainter.js';

function focusSearch(canvas) {
  canvas.closest('.catalog-page')?.querySelector('input[type="search"]')?.focus();
}

export function CatalogCanvas({
  items, getCard, onSelect, posters = true, loading = false, active = true,
}) {
  const areaRef = useRef(null);
  const canvasRef = useRef(null);
  const optionsRef = useRef(null);
  const painterRef = useRef(null);
  const optionIdPrefix = `${useId()}-card-`;
  const selectRef = useRef(onSelect);
  selectRef.current = onSelect;

  useLayoutEffect(() => {
    const painter = new GridPainter({
      area: areaRef.current,
      canvas: canvasRef.current,
      optionList: optionsRef.current,
      onSelect: (index) => selectRef.current?.(index),
      onSearchFocus: () => focusSearch(canvasRef.current),
      optionIdPrefix,
    });
    painterRef.current = painter;
    return () => painter.destroy();
  }, []);

  useLayoutEffect(() => {
    painterRef.current?.update({ items, getCard, loading, active, posters });
  }, [items, getCard, loading, active, posters]);

  return (
    <div class="catalog-canvas-area" ref={areaRef}>
      <canvas class="catalog-canvas" ref={canvasRef} tabIndex={0} data-tv-canvas="true" role="listbox"
        aria-label="catalog" />
      <div class="catalog-canvas-options" ref={optionsRef} />
    </div>
  );
}
