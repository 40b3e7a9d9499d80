// One piece of work shared by every caller that asks for the same key while it
// runs. Each caller counts as a consumer; a caller whose signal aborts leaves
// at once (rejected with `leaveReason`), and when the last consumer has left
// the work itself is aborted and forgotten, so nobody waits on work nobody
// wants and a later caller starts afresh.

export class SharedRequests {
  #entries = new Map();

  // `start(signal, entry)` begins the work; `entry.consumers` counts callers.
  join(key, start, { signal, leaveReason }) {
    let entry = this.#entries.get(key);
    if (!entry) entry = this.#begin(key, start);
    return this.#consume(key, entry, signal, leaveReason);
  }

  get(key) {
    return this.#entries.get(key);
  }

  has(key) {
    return this.#entries.has(key);
  }

  // Forgets everything: callers already waiting still get their result, the
  // next caller starts afresh.
  forgetAll() {
    this.#entries.clear();
  }

  // Aborts and forgets everything.
  abortAll(reason) {
    for (const entry of this.#entries.values()) entry.controller.abort(reason);
    this.#entries.clear();
  }

  #begin(key, start) {
    const controller = new AbortController();
    const entry = { controller, consumers: 0, promise: null };
    this.#entries.set(key, entry);
    entry.promise = Promise.resolve().then(() => start(controller.signal, entry));
    const forget = () => {
      if (this.#entries.get(key) === entry) this.#entries.delete(key);
    };
    entry.promise.then(forget, forget);
    return entry;
  }

  #leave(key, entry) {
    entry.consumers -= 1;
    if (entry.consumers > 0) return;
    entry.controller.abort();
    if (this.#entries.get(key) === entry) this.#entries.delete(key);
  }

  #consume(key, entry, signal, leaveReason) {
    entry.consumers += 1;
    if (signal?.aborted) {
      this.#leave(key, entry);
      return Promise.reject(leaveReason(signal));
    }
    return new Promise((resolve, reject) => {
      let done = false;
      const onAbort = () => {
        if (done) return;
        done = true;
        reject(leaveReason(signal));
        this.#leave(key, entry);
      };
      signal?.addEventListener('abort', onAbort, { once: true });
      const settle = (finish) => (value) => {
        signal?.removeEventListener('abort', onAbort);
        if (done) return;
        done = true;
        finish(value);
      };
      entry.promise.then(settle(resolve), settle(reject));
    });
  }
}
