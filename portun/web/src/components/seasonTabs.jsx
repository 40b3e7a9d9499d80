// Season tabs: a tab list with a pill that slides under the active tab.
import { useLayoutEffect, useRef } from 'preact/hooks';

export function useTabPill(selector, key) {
  const listRef = useRef(null);
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return undefined;
    const place = () => {
      const active = list.querySelector(selector);
      if (!active || active.offsetWidth === 0) return;
      list.style.setProperty('--pill-x', `${active.offsetLeft}px`);
      list.style.setProperty('--pill-y', `${active.offsetTop}px`);
      list.style.setProperty('--pill-w', `${active.offsetWidth}px`);
      list.style.setProperty('--pill-h', `${active.offsetHeight}px`);
      if (!list.classList.contains('is-placed')) {
        // Lay the first position out before the pill may slide.
        void list.offsetWidth;
        list.classList.add('is-placed');
      }
    };
    place();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(place) : null;
    observer?.observe(list);
    return () => observer?.disconnect();
  }, [selector, key]);
  return listRef;
}

export function SeasonTabs({ options }) {
  const activeKey = options.find((option) => option.active)?.key;
  const listRef = useTabPill('.episode-season-tab.is-active', activeKey);
  return (
    <div class="episode-season-tabs" role="tablist" ref={listRef}>
      <span class="episode-season-pill" aria-hidden="true" />
      {options.map((option) => (
        <button
          key={option.key}
          type="button"
          role="tab"
          aria-selected={option.active ? 'true' : 'false'}
          class={`episode-season-tab${option.active ? ' is-active' : ''}`}
          onClick={option.onSelect}
        >
          <span class="episode-season-chip" />
          <span class="episode-season-label">{option.label}</span>
        </button>
      ))}
    </div>
  );
}
