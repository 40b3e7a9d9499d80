// What both episode pickers are drawn in: a modal dialog with a close button
// and the title as heading (or, embedded, a plain container), and the
// virtualised grid of episode buttons.
import { useEffect, useRef, useState } from 'preact/hooks';
import { iconMarkup } from './iconMarkup.js';
import { useModal } from './modal.js';
import { useVirtualGrid } from './virtualGrid.js';

// A closing animation that never ends (style sheets missing, animations off)
// must not leave the dialog open for good.
const CLOSE_FALLBACK_MS = 500;

export function PickerFrame({ visible, embedded, title, onClose, children }) {
  const [closing, setClosing] = useState(false);
  const scrollRef = useRef(null);
  const finish = () => {
    setClosing(false);
    onClose?.();
  };
  const startClose = () => setClosing(true);
  const { modalStateClass, onAnimationEnd } = useModal({
    visible: visible && !embedded, isClosing: closing && !embedded, onRequestClose: startClose, onCloseComplete: finish,
  });
  useEffect(() => {
    if (!closing) return undefined;
    const timer = setTimeout(finish, CLOSE_FALLBACK_MS);
    return () => clearTimeout(timer);
  }, [closing]);
  useEffect(() => {
    if (!visible) setClosing(false);
  }, [visible]);

  if (embedded) {
    return (
      <div class="episode-picker-embedded">
        <div class="episode-picker-modal-body">{children(null)}</div>
      </div>
    );
  }
  return (
    <div class={`popup episode-picker-modal ${modalStateClass}`} ref={scrollRef} onAnimationEnd={onAnimationEnd}
      role="dialog" aria-modal="true" aria-label={title}>
      <button type="button" class="modal-close-btn episode-picker-modal-close" aria-label="close" onClick={startClose}
        dangerouslySetInnerHTML={{ __html: iconMarkup('IconCrossMedium') }} />
      <h2>{title}</h2>
      <div class="episode-picker-modal-body">{children(scrollRef)}</div>
    </div>
  );
}

export function EpisodeGrid({ numbers, scrollRef, isActive, onChoose, labelOf, titleOf }) {
  const { gridRef, range, visibleItems } = useVirtualGrid(numbers, numbers.length > 0, scrollRef);
  if (numbers.length === 0) return null;
  return (
    <div class="episode-selector-options episode-picker-options" ref={gridRef}>
      {range.topSpacer > 0 && (
        <div class="episode-picker-virtual-spacer" style={{ gridColumn: '1 / -1', height: `${range.topSpacer}px` }} />
      )}
      {visibleItems.map((n) => (
        <button
          key={n}
          type="button"
          class={`episode-selector-button episode-picker-btn${isActive(n) ? ' is-active' : ''}`}
          title={titleOf?.(n)}
          aria-label={labelOf?.(n)}
          onClick={() => onChoose(n)}
        >
          {n}
        </button>
      ))}
      {range.bottomSpacer > 0 && (
        <div class="episode-picker-virtual-spacer" style={{ gridColumn: '1 / -1', height: `${range.bottomSpacer}px` }} />
      )}
    </div>
  );
}
