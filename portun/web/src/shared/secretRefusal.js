// A page opened before Nalvo was started again holds the secret of the run
// that served it, and the new run refuses every request of it, marking the
// refusal with "x-nalvo-secret: required". No retry mends that, so the page
// says what does: the address on the new serving line. In the app's window
// (its bridge script defines `window.ipc`; a browser has none) the page asks
// the shell, once, to reload it: the shell hands the window the new secret
// before every navigation.
import { withMessageSuffix } from './messages.js';
import { readSession, writeSession } from './storage.js';

export const SECRET_REFUSAL_HEADER = 'x-nalvo-secret';
export const RESTARTED_TEXT = withMessageSuffix(
  'Nalvo was started again since this page was opened; open the address its "serving Nalvo at" line printed again',
);
// Dispatched on the window once, when the first such refusal is met.
export const RESTARTED_EVENT = 'nalvo-restarted';
// When the page last asked the shell to reload it: kept for the tab, so a
// reload that meets the refusal again does not ask again at once.
export const RELOAD_ASKED_KEY = 'nalvo-secret-reload-asked';
export const RELOAD_AGAIN_AFTER_MS = 30000;

// `headers`: anything with get(name), as a fetch reply's headers.
export const isSecretRefusal = (headers) => {
  try {
    return headers?.get?.(SECRET_REFUSAL_HEADER) === 'required';
  } catch {
    return false;
  }
};

// The headers of a failed hls.js load: its XMLHttpRequest, or a fetch reply.
export function loadHeaders(details) {
  if (typeof details?.getResponseHeader === 'function') return { get: (name) => details.getResponseHeader(name) };
  return details?.headers;
}

// `scope` is the page's window; `now` and the session store are handed in by tests.
export function createSecretWatch({
  scope = globalThis, now = () => Date.now(), readStored = readSession, writeStored = writeSession,
} = {}) {
  let refused = false;

  function askShellToReload() {
    const ipc = scope.ipc;
    if (typeof ipc?.postMessage !== 'function') return false;
    const asked = readStored(RELOAD_ASKED_KEY);
    const since = now() - Number(asked);
    if (asked !== null && since >= 0 && since < RELOAD_AGAIN_AFTER_MS) return false;
    writeStored(RELOAD_ASKED_KEY, String(now()));
    ipc.postMessage('reload');
    return true;
  }

  // True when `headers` are those of the refusal; the first one tells the
  // page and, in the window, the shell.
  function note(headers) {
    if (!isSecretRefusal(headers)) return false;
    if (refused) return true;
    refused = true;
    askShellToReload();
    if (typeof scope.dispatchEvent === 'function' && typeof Event === 'function') scope.dispatchEvent(new Event(RESTARTED_EVENT));
    return true;
  }

  // Every fetch of the page goes through `scope.fetch`: each reply is looked at.
  function watchFetch() {
    const inner = scope.fetch;
    if (typeof inner !== 'function' || inner.watchesSecret) return false;
    const watched = async (...args) => {
      const response = await inner.apply(scope, args);
      note(response?.headers);
      return response;
    };
    watched.watchesSecret = true;
    scope.fetch = watched;
    return true;
  }

  return { note, watchFetch, refused: () => refused };
}

const pageWatch = createSecretWatch();

export const noteSecretRefusal = (headers) => pageWatch.note(headers);
export const secretRefused = () => pageWatch.refused();
export const watchPageFetches = () => pageWatch.watchFetch();
