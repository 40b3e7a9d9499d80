// Toast notifications: a stack in one container, newest first, three shown
// at a time; each expires after its display time unless the stack is hovered
// or the toast is being dragged away. Messages come from anywhere (outside
// replies included), so they are always set as text.
import { iconMarkup } from './iconMarkup.js';

export const DEFAULT_DURATION = 3000;
const VISIBLE = 3;
const KINDS = new Set(['success', 'error', 'info', 'warning']);
const ICON_ALIASES = {
  alert: 'triangle-exclamation', danger: 'triangle-exclamation', error: 'triangle-exclamation',
  warn: 'triangle-exclamation', warning: 'triangle-exclamation', forward: 'chevron-right', spinner: 'rotate',
};
const KIND_ICONS = {
  success: 'check-circle', error: 'triangle-exclamation', warning: 'triangle-exclamation', info: 'info-circle',
};
const ICON_NAMES = {
  'check-circle': 'IconCheckCircle2', 'chevron-right': 'IconArrowRight', 'triangle-exclamation': 'IconExclamationTriangle',
  'info-circle': 'IconCircleInfo', rotate: 'IconArrowRotateClockwise',
};

export const toastKind = (kind) => (KINDS.has(kind) ? kind : 'info');

export function toastIconName(kind, icon) {
  if (typeof icon === 'string' && icon !== '') return ICON_ALIASES[icon] ?? icon;
  return KIND_ICONS[toastKind(kind)];
}

function iconFor(kind, icon) {
  const name = toastIconName(kind, icon);
  return iconMarkup(ICON_NAMES[name] ?? name, { solid: true, size: 16 })
    || iconMarkup(ICON_NAMES[KIND_ICONS[toastKind(kind)]], { solid: true, size: 16 });
}

// showToast's arguments after the icon: a duration and actions, or actions.
function splitOptions(durationOrActions, actions) {
  if (Array.isArray(durationOrActions)) return { duration: DEFAULT_DURATION, actions: durationOrActions };
  const duration = typeof durationOrActions === 'number' && Number.isFinite(durationOrActions)
    ? durationOrActions : DEFAULT_DURATION;
  return { duration, actions: Array.isArray(actions) ? actions : [] };
}

class Toast {
  constructor(stack, kind, message, icon, duration, actions) {
    this.stack = stack;
    this.remaining = duration;
    this.timer = 0;
    this.startedAt = 0;
    this.hiding = false;
    this.dragging = false;
    this.element = this.#build(actions);
    this.update(kind, message, icon);
    this.#enableDrag();
  }

  #build(actions) {
    const doc = this.stack.doc;
    const element = doc.createElement('div');
    const content = doc.createElement('div');
    content.className = 'toast-content';
    this.icon = doc.createElement('span');
    this.icon.className = 'toast-icon';
    this.text = doc.createElement('span');
    this.text.className = 'toast-msg';
    content.append(this.icon, this.text);
    element.append(content);
    if (actions.length > 0) {
      const row = doc.createElement('div');
      row.className = 'toast-actions';
      for (const action of actions) {
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = ['toast-btn', action?.class].filter(Boolean).join(' ');
        button.textContent = String(action?.text ?? '');
        button.addEventListener('click', () => {
          action?.callback?.();
          if (action?.dismiss !== false) this.hide();
        });
        row.append(button);
      }
      element.append(row);
    }
    return element;
  }

  update(kind, message, icon) {
    this.element.className = `toast ${toastKind(kind)}${this.hiding ? ' is-hiding' : ''}`;
    this.text.textContent = String(message ?? '');
    this.icon.innerHTML = iconFor(kind, icon);
  }

  start() {
    if (this.timer || this.hiding || this.dragging) return;
    this.startedAt = this.stack.now();
    this.timer = this.stack.setTimer(() => {
      this.timer = 0;
      this.hide();
    }, Math.max(0, this.remaining));
  }

  pause() {
    if (!this.timer) return;
    this.stack.clearTimer(this.timer);
    this.timer = 0;
    this.remaining -= this.stack.now() - this.startedAt;
  }

  clear() {
    this.pause();
    this.remaining = DEFAULT_DURATION;
  }

  hide() {
    if (this.hiding) return;
    this.pause();
    this.hiding = true;
    this.element.classList.add('is-hiding');
    this.element.style.zIndex = '0';
    this.element.style.transform = 'translateY(80px)';
    this.element.style.opacity = '0';
    this.#removeAfter(400);
    this.stack.layout();
  }

  #removeAfter(ms) {
    const remove = () => {
      this.element.remove();
      this.stack.forget(this);
    };
    this.element.addEventListener('transitionend', remove, { once: true });
    this.stack.setTimer(remove, ms);
  }

  #enableDrag() {
    let startY = 0;
    let startTime = 0;
    let offset = 0;
    const el = this.element;
    el.addEventListener('pointerdown', (event) => {
      if (this.hiding || event.target.closest?.('button')) return;
      this.dragging = true;
      this.pause();
      startY = event.clientY;
      startTime = this.stack.now();
      el.setPointerCapture?.(event.pointerId);
      el.style.transition = 'none';
    });
    el.addEventListener('pointermove', (event) => {
      if (!this.dragging) return;
      const d = Math.max(0, event.clientY - startY);
      offset = d * (1 - Math.min(d, 400) / 400);
      const progress = Math.min(offset, 100) / 100;
      el.style.transform = `translateY(${offset}px) scale(${1 - 0.08 * progress})`;
      el.style.opacity = String(1 - 0.7 * progress);
    });
    const release = (event) => {
      if (!this.dragging) return;
      this.dragging = false;
      const travelled = Math.max(0, event.clientY - startY);
      const speed = travelled / Math.max(1, this.stack.now() - startTime);
      if (offset > 50 || speed > 0.5) {
        this.hiding = true;
        el.classList.add('is-hiding');
        el.style.transition = 'transform 0.2s, opacity 0.2s';
        el.style.transform = `translateY(${offset + 80}px) scale(0.9)`;
        el.style.opacity = '0';
        this.#removeAfter(300);
        this.stack.layout();
        return;
      }
      el.style.transition = 'transform 0.35s cubic-bezier(0.2, 0.9, 0.3, 1.2)';
      el.style.opacity = '';
      offset = 0;
      this.remaining = Math.max(this.remaining, 0);
      this.stack.layout();
    };
    el.addEventListener('pointerup', release);
    el.addEventListener('pointercancel', release);
  }

  handle() {
    return {
      pause: () => this.pause(),
      start: () => this.start(),
      clear: () => this.clear(),
      hide: () => this.hide(),
      update: (kind, message, icon) => this.update(kind, message, icon),
    };
  }
}

export class ToastStack {
  constructor(doc, {
    now = () => Date.now(), setTimer = (callback, ms) => setTimeout(callback, ms), clearTimer = (id) => clearTimeout(id),
  } = {}) {
    this.doc = doc;
    this.now = now;
    this.setTimer = setTimer;
    this.clearTimer = clearTimer;
    this.toasts = [];
    this.hovered = false;
    this.collapseTimer = 0;
    this.container = doc.querySelector('.toast-container') ?? doc.body.appendChild(
      Object.assign(doc.createElement('div'), { className: 'toast-container' }));
    this.container.addEventListener('mouseenter', () => this.#hover(true));
    this.container.addEventListener('mouseleave', () => this.#hover(false));
  }

  show(kind, message, icon, durationOrActions, actions) {
    const options = splitOptions(durationOrActions, actions);
    const toast = new Toast(this, kind, message, icon, options.duration, options.actions);
    this.toasts.unshift(toast);
    this.container.prepend(toast.element);
    this.layout();
    return toast.handle();
  }

  forget(toast) {
    this.toasts = this.toasts.filter((t) => t !== toast);
    this.layout();
  }

  #hover(on) {
    this.clearTimer(this.collapseTimer);
    if (on) {
      this.hovered = true;
      this.layout();
      return;
    }
    this.collapseTimer = this.setTimer(() => {
      this.hovered = false;
      this.layout();
    }, 100);
  }

  layout() {
    const live = this.toasts.filter((t) => !t.hiding);
    let lift = 0;
    live.forEach((toast, position) => {
      const el = toast.element;
      el.style.zIndex = String(live.length - position);
      const shown = position < VISIBLE;
      el.classList.toggle('is-stacked-hidden', !shown);
      if (!shown) {
        el.style.transform = 'scale(0.9)';
        el.style.opacity = '0';
        el.style.pointerEvents = 'none';
        toast.pause();
        return;
      }
      el.style.pointerEvents = '';
      if (!toast.dragging) {
        el.style.opacity = '';
        el.style.transform = this.hovered
          ? `translateY(${-lift}px)`
          : `translateY(${-12 * position}px) scale(${1 - 0.05 * position})`;
      }
      lift += el.offsetHeight + 13;
      if (this.hovered || toast.dragging) toast.pause();
      else toast.start();
    });
  }
}

// Installs the page's toast stack and window.showToast once the body exists.
export function installToasts(win = globalThis.window) {
  const doc = win?.document;
  if (!doc) return;
  const install = () => {
    if (win.showToast) return;
    const stack = new ToastStack(doc);
    win.showToast = (kind, message, icon, durationOrActions, actions) =>
      stack.show(kind, message, icon, durationOrActions, actions);
  };
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', install, { once: true });
  else install();
}

export function notify(kind, message, icon, durationOrActions, actions) {
  const show = globalThis.window?.showToast;
  if (typeof show !== 'function') return null;
  return show(toastKind(kind), message, toastIconName(kind, icon), durationOrActions, actions);
}
