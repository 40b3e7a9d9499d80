// TV devices announce themselves with "NalvoTV" in the user agent.

const TV_AGENT = /NalvoTV/i;

export const isTvUserAgent = (userAgent) => TV_AGENT.test(String(userAgent ?? ''));

export function isTvMode(doc = globalThis.document, nav = globalThis.navigator) {
  return Boolean(doc?.documentElement?.classList.contains('tv-mode')) || isTvUserAgent(nav?.userAgent);
}

// Runs inline in each page's head, before any style sheet loads, so a TV never
// shows a frame of the desktop layout: fixed 1280-pixel viewport, the tv-mode
// class and reduced motion. The build copies this function's source into the
// pages, so it must not refer to anything outside itself, and it sticks to old
// syntax so that even an old TV browser can parse it.
export function applyTvHead(doc, userAgent) {
  try {
    if (!/NalvoTV/i.test(String(userAgent))) return false;
    var viewport = doc.querySelector('meta[name="viewport"]');
    if (viewport) viewport.setAttribute('content', 'width=1280, user-scalable=no');
    doc.documentElement.classList.add('tv-mode');
    doc.documentElement.setAttribute('data-motion', 'reduced');
    return true;
  } catch (error) {
    return false;
  }
}
