// TV mode: switched on by a TV's user agent, by the stored flag, or by the
// page parameter tv=1 (which stores the flag for later pages; tv=0 stores it
// off again). It adds the tv-mode classes, the key handler, the dialog focus
// keeper, the initial focus and the back hook a TV host calls. The navigation
// itself is loaded only when TV mode is on: a desktop page never fetches it.
import { localStore } from '../shared/storage.js';
import { isTvUserAgent } from './tvHead.js';

export const TV_MODE_KEY = 'nalvo:tv';
export const INITIAL_FOCUS_DELAY = 350;

// How TV mode was switched on: 'agent', 'stored', 'parameter', or null.
// tv=0 switches a stored TV mode off again (a TV's own agent stays a TV).
export function detectTvMode({ userAgent, search, store = localStore }) {
  if (isTvUserAgent(userAgent)) return 'agent';
  const asked = new URLSearchParams(search ?? '').get('tv');
  if (asked === '0') {
    store.write(TV_MODE_KEY, '0');
    return null;
  }
  if (store.read(TV_MODE_KEY) === '1') return 'stored';
  if (asked === '1') {
    store.write(TV_MODE_KEY, '1');
    return 'parameter';
  }
  return null;
}

const pages = new WeakMap();

function pageState(win) {
  let state = pages.get(win);
  if (!state) {
    state = { detected: undefined, initialised: false };
    pages.set(win, state);
  }
  return state;
}

export function tvModeOf(win = window) {
  const state = pageState(win);
  state.detected ??= detectTvMode({ userAgent: win.navigator.userAgent, search: win.location.search });
  return state.detected;
}

export function tvBack(doc = document) {
  const open = doc.querySelector('.popup.modal-visible') || doc.querySelector('[aria-expanded="true"]');
  if (!open) return false;
  doc.dispatchEvent(new doc.defaultView.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  return true;
}

export function initTvMode({ navigation = true } = {}, win = window) {
  const state = pageState(win);
  if (state.initialised || !tvModeOf(win)) return false;
  state.initialised = true;
  const doc = win.document;
  doc.documentElement.classList.add('tv-mode');
  doc.body.classList.add('tv-mode');
  win.__nalvoTvBack = () => tvBack(doc);
  if (navigation) {
    // Should the chunk fail to load, the page keeps the browser's own focus keys.
    import('./navigation.js').then(({ startTvNavigation }) => startTvNavigation(win, INITIAL_FOCUS_DELAY), () => {});
  }
  return true;
}
