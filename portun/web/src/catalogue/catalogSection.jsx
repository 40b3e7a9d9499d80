// One catalogue section: the sticky top bar with the search field (and
// whatever the page puts beside it), then the grid with its texts.
import { useState } from 'preact/hooks';
import { IconMagnifyingGlass2 } from '../components/icons.jsx';
import { useTabPill } from '../components/seasonTabs.jsx';
import { CatalogCanvas } from './catalogCanvas.jsx';

export function CatalogTabs({ tabs, active, onSelect }) {
  const listRef = useTabPill('.catalog-tab.is-active', active);
  return (
    <div class="catalog-tabs" role="tablist" aria-label="catalogue" ref={listRef}>
      <span class="catalog-tab-pill" aria-hidden="true" />
      {tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          id={`catalog-tab-${tab.id}`}
          aria-selected={tab.id === active ? 'true' : 'false'}
          class={`catalog-tab${tab.id === active ? ' is-active' : ''}`}
          onClick={() => onSelect(tab.id)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}

export function CatalogSection({
  id, className = '', inputId, visible, query, placeholder, onQueryChange, showSkeleton, items, getCard, onSelect,
  posters = true, emptyMessage, statusMessage, beforeGrid, topbarExtra,
}) {
  const [seen, setSeen] = useState(visible);
  if (visible && !seen) setSeen(true);
  if (!seen && !visible) return null;
  const classes = ['catalog-page', className, visible ? 'is-visible is-active' : ''].filter(Boolean).join(' ');
  const showGrid = items.length > 0 || showSkeleton;
  return (
    <section id={id} class={classes} aria-hidden={visible ? undefined : 'true'}>
      <div class="catalog-topbar">
        <label class="search-bar catalog-search-bar">
          <IconMagnifyingGlass2 class="search-icon" size={18} />
          <input
            type="search"
            id={inputId}
            value={query}
            placeholder={placeholder}
            aria-label={placeholder}
            autocomplete="off"
            spellcheck={false}
            onInput={(event) => onQueryChange(event.currentTarget.value)}
          />
        </label>
        {topbarExtra}
      </div>
      <div class="catalog-grid-container">
        {beforeGrid}
        {showGrid && (
          <CatalogCanvas items={items} getCard={getCard} onSelect={onSelect} posters={posters}
            loading={showSkeleton && items.length === 0} active={visible} />
        )}
        {emptyMessage && <p class="no-results">{emptyMessage}</p>}
        {statusMessage && <p class="no-results">{statusMessage}</p>}
      </div>
    </section>
  );
}
