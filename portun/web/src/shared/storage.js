// Guarded access to the browser's local and session storage: when storage is
// missing or throws (private mode, quota, a disabled store), reads behave as if
// the key were absent and writes are skipped.

function store(kind) {
  try {
    return globalThis[kind] ?? null;
  } catch {
    return null;
  }
}

function read(kind, key) {
  try {
    return store(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(kind, key, value) {
  try {
    store(kind)?.setItem(key, value);
  } catch {
    // Storage full or unavailable: the value simply is not kept.
  }
}

function remove(kind, key) {
  try {
    store(kind)?.removeItem(key);
  } catch {
    // Nothing to do when storage is unavailable.
  }
}

export const readLocal = (key) => read('localStorage', key);
export const writeLocal = (key, value) => write('localStorage', key, value);
export const removeLocal = (key) => remove('localStorage', key);
export const readSession = (key) => read('sessionStorage', key);
export const writeSession = (key, value) => write('sessionStorage', key, value);
export const removeSession = (key) => remove('sessionStorage', key);
