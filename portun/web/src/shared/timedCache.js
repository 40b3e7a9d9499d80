// Values that expire at an absolute time in milliseconds. The wall clock can
// jump (a suspended laptop, a corrected clock): an entry is fresh only while
// its expiry lies ahead and no further ahead than its lifetime, so a clock
// that went back cannot make an entry live longer than it was meant to.

export function isFresh(expiresAt, now, lifetime) {
  return typeof expiresAt === 'number' && Number.isFinite(expiresAt)
    && expiresAt > now && expiresAt - now <= lifetime;
}

// A map whose entries expire after `lifetime` ms; with a limit, writing an
// entry makes it the newest and the oldest written leaves first.
export class TimedCache {
  #entries = new Map();

  constructor({ lifetime, limit = Infinity, now = () => Date.now() }) {
    this.lifetime = lifetime;
    this.limit = limit;
    this.now = now;
  }

  get(key) {
    const entry = this.#entries.get(key);
    if (entry === undefined) return undefined;
    if (isFresh(entry.expiresAt, this.now(), this.lifetime)) return entry.value;
    this.#entries.delete(key);
    return undefined;
  }

  // `expiresAt` defaults to now + lifetime; a copy from storage keeps its own.
  set(key, value, expiresAt = this.now() + this.lifetime) {
    this.#entries.delete(key);
    this.#entries.set(key, { value, expiresAt });
    while (this.#entries.size > this.limit) this.#entries.delete(this.#entries.keys().next().value);
  }

  delete(key) {
    this.#entries.delete(key);
  }

  clear() {
    this.#entries.clear();
  }

  get size() {
    return this.#entries.size;
  }
}
