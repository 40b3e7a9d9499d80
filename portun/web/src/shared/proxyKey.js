// Proxy keys: how a page names an outside address to the local server's proxy
// routes ("/!!/<key>/" for APIs, "/!cover!/<key>/" for images). The key is the
// URL, percent-encoded, XORed with a fixed 8-byte text and written in Base64url
// without padding. It is a scramble that keeps outside URLs out of plain sight
// in paths, never an access control: the server's host allow-list and target
// policy decide what may be fetched. The server's decoder holds the same text.

export const PROXY_KEY_SCRAMBLE = 'NalvoKey';
export const PROXY_KEY_CACHE_LIMIT = 2048;

const SCRAMBLE_BYTES = new TextEncoder().encode(PROXY_KEY_SCRAMBLE);
const BASE64URL = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

function base64url(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    const chars = Math.min(4, Math.ceil(((bytes.length - i) * 8) / 6));
    for (let c = 0; c < chars; c++) out += BASE64URL[(n >> (18 - 6 * c)) & 63];
  }
  return out;
}

// The key without caching. A lone surrogate (which encodeURIComponent rejects)
// is encoded as U+FFFD, so any text gives a key.
export function makeProxyKey(url) {
  const text = String(url).replace(LONE_SURROGATE, '\uFFFD');
  // Percent-encoding leaves only ASCII, one byte per character: no UTF-8
  // encoder is needed (a catalogue page keys thousands of covers at once).
  const encoded = encodeURIComponent(text);
  const bytes = new Uint8Array(encoded.length);
  for (let i = 0; i < bytes.length; i++) bytes[i] = encoded.charCodeAt(i) ^ SCRAMBLE_BYTES[i % SCRAMBLE_BYTES.length];
  return base64url(bytes);
}

// Keys are cached per URL; the oldest inserted entry leaves first, and a hit
// does not make an entry younger. The insertion order is kept in a ring of
// its own: finding a Map's first key walks past every entry deleted since
// the Map last compacted itself, and a catalogue evicts thousands in a row.
export class ProxyKeyCache {
  #entries = new Map();
  #order = [];
  #oldest = 0;

  constructor(limit = PROXY_KEY_CACHE_LIMIT) {
    this.limit = limit;
  }

  encode(url) {
    const text = String(url);
    const cached = this.#entries.get(text);
    if (cached !== undefined) return cached;
    const key = makeProxyKey(text);
    if (this.#entries.size < this.limit) {
      this.#order.push(text);
    } else {
      this.#entries.delete(this.#order[this.#oldest]);
      this.#order[this.#oldest] = text;
      this.#oldest = (this.#oldest + 1) % this.limit;
    }
    this.#entries.set(text, key);
    return key;
  }

  has(url) {
    return this.#entries.has(String(url));
  }

  get size() {
    return this.#entries.size;
  }
}

const sharedCache = new ProxyKeyCache();

export const encodeProxyKey = (url) => sharedCache.encode(url);
