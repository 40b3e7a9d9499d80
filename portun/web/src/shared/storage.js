// Guarded access to the browser's local and session storage: when storage is
// missing or throws (private mode, quota, a disabled store), reads behave as if
// the key were absent and writes are skipped. Writers that can do something
// about a full store (the progress lists) learn from the write's outcome.

// The outcomes of a write.
export const STORED = 'stored';
export const STORAGE_FULL = 'full';
export const STORAGE_FAILED = 'failed';

// Browsers name the quota error differently; old engines only set a code.
function isQuotaError(error) {
  return error?.name === 'QuotaExceededError' || error?.name === 'NS_ERROR_DOM_QUOTA_REACHED'
    || error?.code === 22 || error?.code === 1014;
}

// A store reached through `locate`, which may itself throw (a storage
// property that refuses access) or give nothing.
export function guardedStore(locate) {
  const store = () => {
    try {
      return locate() ?? null;
    } catch {
      return null;
    }
  };
  return {
    read(key) {
      try {
        const value = store()?.getItem(key);
        return typeof value === 'string' ? value : null;
      } catch {
        return null;
      }
    },
    write(key, value) {
      const target = store();
      if (!target) return STORAGE_FAILED;
      try {
        target.setItem(key, value);
        return STORED;
      } catch (error) {
        return isQuotaError(error) ? STORAGE_FULL : STORAGE_FAILED;
      }
    },
    remove(key) {
      try {
        store()?.removeItem(key);
      } catch {
        // Nothing to do when storage is unavailable.
      }
    },
    // Every key, read in one pass before anything is removed.
    keys() {
      try {
        const target = store();
        if (!target) return [];
        const found = [];
        for (let i = 0; i < target.length; i++) {
          const key = target.key(i);
          if (typeof key === 'string') found.push(key);
        }
        return found;
      } catch {
        return [];
      }
    },
    removePrefixed(prefix, keep = () => false) {
      for (const key of this.keys()) if (key.startsWith(prefix) && !keep(key)) this.remove(key);
    },
  };
}

export const localStore = guardedStore(() => globalThis.localStorage);
export const sessionStore = guardedStore(() => globalThis.sessionStorage);

export const readLocal = (key) => localStore.read(key);
export const writeLocal = (key, value) => localStore.write(key, value);
export const removeLocal = (key) => localStore.remove(key);
export const readSession = (key) => sessionStore.read(key);
export const writeSession = (key, value) => sessionStore.write(key, value);
export const removeSession = (key) => sessionStore.remove(key);

// Stored JSON that may be absent, garbage or from another version: the parsed
// value, or undefined when there is none or it does not parse.
export function readStoredJson(store, key) {
  const text = store.read(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
