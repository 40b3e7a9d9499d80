// Addresses of the two pages, relative to the current page so they work at
// whatever port the local server picked.

export function pageUrl(name, base = globalThis.location?.href ?? 'http://127.0.0.1/') {
  const extension = new URL(base).pathname.endsWith('.svg') ? 'svg' : 'html';
  return new URL(`./${name}.${extension}`, base).href;
}

export const playerPageUrl = (base) => pageUrl('player', base);
export const cataloguePageUrl = (base) => pageUrl('index', base);
