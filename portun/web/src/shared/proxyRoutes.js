// Addresses of outside APIs and images on the local server's proxy routes.
import { pageOrigin, toAbsoluteUrl } from './pages.js';
import { encodeProxyKey } from './proxyKey.js';

// An outside address the proxy routes can fetch: text that parses as an
// http or https URL. Anything else (a relative path, a data: URL, a number)
// is no address at all.
export function isWebAddress(value) {
  if (typeof value !== 'string' || value.trim() === '') return false;
  try {
    const { protocol } = new URL(value);
    return protocol === 'https:' || protocol === 'http:';
  } catch {
    return false;
  }
}

export const proxyApiUrl = (url, location) => toAbsoluteUrl(`/!!/${encodeProxyKey(url)}/`, location);

// The cover route fetches over https only. An image that outside data names
// with http is asked for over https, as browsers upgrade such images on
// secure pages; a host without https then fails like any broken image. The
// route reads the scheme in lower case only.
const overHttps = (url) => url.replace(/^https?:/i, 'https:');

// The cover-route address of an outside image, or undefined for a value that
// is no web address. A key is Base64url, so the address is written out rather
// than parsed: a catalogue page makes thousands of them at once.
export function coverImageUrl(url, location) {
  return isWebAddress(url) ? `${pageOrigin(location)}/!cover!/${encodeProxyKey(overHttps(url))}/` : undefined;
}
