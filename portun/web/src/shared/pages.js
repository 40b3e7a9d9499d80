// Addresses on the local server: absolute URLs, sibling pages and storage keys.
// Everything is relative to the page's own origin, whatever port the server picked.

// The origin used when the page has none (opened from a file or in a test).
const FALLBACK_ORIGIN = 'http://127.0.0.1';

export function pageOrigin(location = globalThis.location) {
  const origin = location?.origin;
  return typeof origin === 'string' && /^https?:\/\//.test(origin) ? origin : FALLBACK_ORIGIN;
}

export function toAbsoluteUrl(path, location = globalThis.location) {
  return new URL(path, pageOrigin(location)).href;
}

export function pageUrl(name, base = globalThis.location?.href ?? `${FALLBACK_ORIGIN}/`) {
  const extension = new URL(base).pathname.endsWith('.svg') ? 'svg' : 'html';
  return new URL(`./${name}.${extension}`, base).href;
}

export const playerPageUrl = (base) => pageUrl('player', base);
export const cataloguePageUrl = (base) => pageUrl('index', base);

// Keys change with the port and with every build of the shared module, so a
// stored value never outlives the code that wrote it.
export function storageKey(prefix, moduleUrl, suffix, location = globalThis.location) {
  return [prefix, new URL(toAbsoluteUrl('/', location)).origin, moduleUrl, suffix].join('-');
}
