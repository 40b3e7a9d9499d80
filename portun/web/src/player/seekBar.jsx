// The seek bar and time display: drawn directly from the media element's
// time, so time updates never re-render the page.
import { useEffect, useRef } from 'preact/hooks';
import { isTvMode } from '../tv/tvHead.js';
import { formatTime } from './time.js';

const SEEK_KEYS = { ArrowLeft: -5, ArrowDown: -5, ArrowRight: 5, ArrowUp: 5 };

export function useTimeDrawing(video, duration) {
  const refs = { bar: useRef(null), fill: useRef(null), thumb: useRef(null), time: useRef(null), buffered: useRef(null), preview: useRef(null) };
  const dragging = useRef(false);
  const last = useRef({ text: '', ranges: '' });
  // The media listeners keep the first render's `draw`; reading the duration
  // through a ref keeps what they draw in step with the latest one.
  const latestDuration = useRef(duration);
  latestDuration.current = duration;

  const draw = (time, preview = false) => {
    if (dragging.current && !preview) return;
    const duration = latestDuration.current;
    const known = duration > 0;
    const percent = known && Number.isFinite(time) ? `${((Math.min(time, duration) / duration) * 100).toFixed(3)}%` : '0%';
    const text = `${Number.isFinite(time) ? formatTime(time) : '--:--'} / ${known ? formatTime(duration) : '--:--'}`;
    if (refs.fill.current) refs.fill.current.style.width = percent;
    if (refs.thumb.current) refs.thumb.current.style.left = percent;
    if (text !== last.current.text && refs.time.current) {
      refs.time.current.textContent = text;
      refs.bar.current?.setAttribute('aria-valuetext', text);
      refs.bar.current?.setAttribute('aria-valuenow', String(Math.floor(time || 0)));
      last.current.text = text;
    }
    const ranges = [];
    const element = video();
    if (known && element) {
      for (let i = 0; i < element.buffered.length; i++) {
        const start = element.buffered.start(i);
        const end = Math.min(element.buffered.end(i), duration);
        ranges.push([((start / duration) * 100).toFixed(2), (((end - start) / duration) * 100).toFixed(2)]);
      }
    }
    const key = JSON.stringify(ranges);
    if (key !== last.current.ranges && refs.buffered.current) {
      last.current.ranges = key;
      refs.buffered.current.replaceChildren(...ranges.map(([left, width]) => {
        const div = document.createElement('div');
        div.className = 'seek-bar-buffered';
        div.style.left = `${left}%`;
        div.style.width = `${width}%`;
        return div;
      }));
    }
  };
  return { refs, dragging, draw };
}

export function SeekBar({ drawing, duration, onSeek, onDragChange }) {
  const { refs, dragging, draw } = drawing;
  const pointedTime = (event) => {
    const box = refs.bar.current.getBoundingClientRect();
    const fraction = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
    return { time: fraction * duration, percent: fraction * 100 };
  };
  const showPreview = (event) => {
    const { time, percent } = pointedTime(event);
    const preview = refs.preview.current;
    preview.textContent = formatTime(time);
    preview.style.left = `clamp(32px, ${percent}%, calc(100% - 32px))`;
    preview.classList.add('is-visible');
    return time;
  };
  const endDrag = (seek, event) => {
    if (!dragging.current) return;
    dragging.current = false;
    refs.bar.current.classList.remove('is-dragging');
    onDragChange(false);
    refs.preview.current.classList.remove('is-visible');
    if (seek) onSeek(pointedTime(event).time);
  };
  useEffect(() => {
    const cancel = () => endDrag(false);
    window.addEventListener('blur', cancel);
    return () => window.removeEventListener('blur', cancel);
  });
  return (
    <div
      ref={refs.bar}
      class="seek-bar"
      role="slider"
      tabIndex={0}
      aria-label="seek"
      aria-valuemin="0"
      aria-valuemax={String(duration || 0)}
      aria-disabled={duration > 0 ? undefined : 'true'}
      // A press seeks without taking the focus: the keys stay the player's.
      onMouseDown={(event) => event.preventDefault()}
      onPointerDown={(event) => {
        if (event.button !== 0 || !(duration > 0)) return;
        dragging.current = true;
        refs.bar.current.setPointerCapture?.(event.pointerId);
        refs.bar.current.dataset.pressed = '';
        refs.bar.current.focus({ preventScroll: true });
        refs.bar.current.classList.add('is-dragging');
        onDragChange(true);
        draw(showPreview(event), true);
      }}
      onPointerMove={(event) => {
        if (!(duration > 0)) return;
        if (dragging.current) draw(showPreview(event), true);
        else if (event.pointerType !== 'touch') showPreview(event);
      }}
      onPointerUp={(event) => endDrag(true, event)}
      onPointerCancel={() => endDrag(false)}
      onLostPointerCapture={() => endDrag(false)}
      onPointerLeave={() => !dragging.current && refs.preview.current.classList.remove('is-visible')}
      onBlur={() => delete refs.bar.current.dataset.pressed}
      onKeyDown={(event) => {
        if (event.altKey || event.ctrlKey || event.metaKey || !(duration > 0)) return;
        if (event.key === 'Escape' && dragging.current) {
          endDrag(false);
          event.stopPropagation();
          return;
        }
        if (dragging.current) return;
        // On a remote, up and down move between the bar and the buttons.
        if (isTvMode() && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) return;
        const current = drawing.current?.() ?? 0;
        let target = null;
        if (event.key in SEEK_KEYS) target = current + SEEK_KEYS[event.key];
        else if (event.key === 'Home') target = 0;
        else if (event.key === 'End') target = duration;
        else if (event.key === 'PageDown') target = current - duration / 10;
        else if (event.key === 'PageUp') target = current + duration / 10;
        if (target === null) return;
        event.preventDefault();
        event.stopPropagation();
        onSeek(Math.min(Math.max(target, 0), duration));
      }}
    >
      <div ref={refs.preview} class="seek-preview" />
      <div ref={refs.buffered} class="seek-bar-ranges" />
      <div ref={refs.fill} class="seek-bar-fill" />
      <div ref={refs.thumb} class="seek-bar-thumb" />
    </div>
  );
}
