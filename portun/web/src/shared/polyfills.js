// Load-time fill-ins for older web views (some TV browsers): module preloading,
// Object.hasOwn, String.prototype.replaceAll and the canvas roundRect. Each is
// installed only when the platform lacks it.

// The credentials mode a module fetch uses for the link's crossorigin setting:
// only "use-credentials" sends credentials to other origins.
function credentialsFor(link) {
  return link.crossOrigin === 'use-credentials' ? 'include' : 'same-origin';
}

// Fetches every link rel="modulepreload" once, those present now and those
// added later, so the browser's cache holds the modules before they are imported.
export function installModulePreloadFallback(doc, fetchFn, Observer) {
  if (!doc || typeof fetchFn !== 'function') return false;
  if (doc.createElement('link').relList?.supports?.('modulepreload')) return false;
  const fetched = new WeakSet();
  const preload = (link) => {
    if (fetched.has(link)) return;
    fetched.add(link);
    fetchFn(link.href, {
      integrity: link.integrity,
      referrerPolicy: link.referrerPolicy,
      credentials: credentialsFor(link),
    }).catch(() => {});
  };
  const isModulePreload = (node) => node?.tagName === 'LINK' && node.rel === 'modulepreload';
  for (const link of doc.querySelectorAll('link[rel="modulepreload"]')) preload(link);
  if (typeof Observer === 'function') {
    new Observer((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) if (isModulePreload(node)) preload(node);
      }
    }).observe(doc, { childList: true, subtree: true });
  }
  return true;
}

export function hasOwn(object, key) {
  return Object.prototype.hasOwnProperty.call(object, key);
}

export function replaceAll(pattern, replacement) {
  if (pattern instanceof RegExp) {
    if (!pattern.global) throw new TypeError('replaceAll must be called with a global RegExp');
    return this.replace(pattern, replacement);
  }
  return String(this).split(String(pattern)).join(replacement);
}

export function roundRect(x, y, w, h, radius) {
  const first = Array.isArray(radius) ? radius[0] : radius;
  const wanted = typeof first === 'number' && Number.isFinite(first) ? first : 0;
  const r = Math.max(0, Math.min(wanted, Math.abs(w) / 2, Math.abs(h) / 2));
  this.moveTo(x + r, y);
  this.arcTo(x + w, y, x + w, y + h, r);
  this.arcTo(x + w, y + h, x, y + h, r);
  this.arcTo(x, y + h, x, y, r);
  this.arcTo(x, y, x + w, y, r);
  this.closePath();
  return this;
}

function defineMissing(target, name, value) {
  if (!target || typeof target[name] === 'function') return;
  Object.defineProperty(target, name, { value, writable: true, configurable: true });
}

export function installPolyfills(scope = globalThis) {
  installModulePreloadFallback(scope.document, scope.fetch?.bind(scope), scope.MutationObserver);
  defineMissing(scope.Object, 'hasOwn', hasOwn);
  defineMissing(scope.String?.prototype, 'replaceAll', replaceAll);
  defineMissing(scope.CanvasRenderingContext2D?.prototype, 'roundRect', roundRect);
}
