// The canvas grid's posters: one record per image address holding the
// fetched bytes and a bitmap decoded at the size the card shows, kept in use
// order. Bitmaps beyond the byte limit and records beyond the count limit are
// let go, least recently used first, except those the visible cards and the
// look-ahead rows still need.
import { RequestError } from '../shared/messages.js';

export const IMAGE_LIMITS = Object.freeze({ records: 1024, bytes: 100663296 });
export const TV_IMAGE_LIMITS = Object.freeze({ records: 256, bytes: 41943040 });
// A bitmap this much smaller than the card needs, in either dimension, is decoded again.
const REDECODE_BELOW = 0.9;

const coverFailure = (status) => new RequestError('cover request failed', { code: 'COVER_UNAVAILABLE', status });
const bitmapBytes = (bitmap) => (bitmap ? bitmap.width * bitmap.height * 4 : 0);

// fetchBlob(url, signal) → Blob; decode(blob, width, height) → a bitmap of at
// least that size where the platform can scale while decoding.
export function createImageCache({ limits: initialLimits = IMAGE_LIMITS, fetchBlob, decode, now = () => Date.now(), onChange = () => {} }) {
  const records = new Map();
  let limits = initialLimits;
  let bytes = 0;

  function touch(record) {
    records.delete(record.url);
    records.set(record.url, record);
  }

  function setBitmap(record, bitmap) {
    bytes -= bitmapBytes(record.bitmap);
    if (record.bitmap && record.bitmap !== bitmap) record.bitmap.close?.();
    record.bitmap = bitmap;
    bytes += bitmapBytes(bitmap);
  }

  const tooSmall = (bitmap, width, height) => !bitmap
    || bitmap.width < width * REDECODE_BELOW || bitmap.height < height * REDECODE_BELOW;

  async function decodeInto(record, width, height) {
    record.pending = true;
    record.wanted = { width, height };
    try {
      const bitmap = await decode(record.blob, width, height);
      if (records.get(record.url) !== record) {
        bitmap?.close?.();
        return;
      }
      setBitmap(record, bitmap);
      record.loadedAt ??= now();
    } catch {
      record.failed = true;
    } finally {
      record.pending = false;
    }
    onChange(record);
  }

  async function load(record, width, height) {
    try {
      record.blob = await fetchBlob(record.url, record.controller.signal);
    } catch {
      record.pending = false;
      if (records.get(record.url) !== record || record.controller.signal.aborted) return;
      record.failed = true;
      onChange(record);
      return;
    }
    if (records.get(record.url) !== record) return;
    await decodeInto(record, width, height);
  }

  // The record of `url`, loading or decoding it again when the card needs a
  // bigger bitmap than it has.
  function request(url, width, height) {
    let record = records.get(url);
    if (!record) {
      record = {
        url, blob: null, bitmap: null, pending: true, failed: false, loadedAt: null, controller: new AbortController(), wanted: null,
      };
      records.set(url, record);
      load(record, width, height);
      return record;
    }
    touch(record);
    if (!record.pending && !record.failed && record.blob && tooSmall(record.bitmap, width, height)) {
      decodeInto(record, width, height);
    }
    return record;
  }

  const peek = (url) => records.get(url);

  // Lets go of what the limits do not allow, sparing the addresses in `needed`.
  function trim(needed) {
    if (bytes > limits.bytes) {
      for (const record of records.values()) {
        if (bytes <= limits.bytes) break;
        if (!needed.has(record.url) && record.bitmap) setBitmap(record, null);
      }
    }
    if (records.size > limits.records) {
      for (const record of [...records.values()]) {
        if (records.size <= limits.records) break;
        if (needed.has(record.url)) continue;
        record.controller.abort();
        setBitmap(record, null);
        records.delete(record.url);
      }
    }
  }

  function clear() {
    for (const record of records.values()) {
      record.controller.abort();
      setBitmap(record, null);
    }
    records.clear();
  }

  // TV mode may be switched on after the grid exists; its smaller limits apply from the next trim.
  function setLimits(next) {
    limits = next;
  }

  return {
    request, peek, trim, clear, setLimits, get size() { return records.size; }, get bytes() { return bytes; },
  };
}

// Fetches an image from the page's own cover route, at low priority.
export async function fetchCoverBlob(url, signal) {
  const response = await fetch(url, { signal, priority: 'low' });
  if (!response.ok) throw coverFailure(response.status);
  return response.blob();
}

// Whether createImageBitmap honours its resize options: probed once, since
// some engines (older WebKitGTK) reject them and others ignore them.
let resizeProbe = null;
function canResize() {
  resizeProbe ??= createImageBitmap(new ImageData(2, 2), { resizeWidth: 1, resizeHeight: 1 })
    .then((bitmap) => {
      const scaled = bitmap.width === 1;
      bitmap.close();
      return scaled;
    }, () => false);
  return resizeProbe;
}

// Decodes scaled to `height`, or to `width` when that comes out too narrow;
// where the platform cannot scale while decoding, the full image is decoded
// and the canvas scales it when drawing.
export async function decodeCover(blob, width, height, { quality = 'high' } = {}) {
  if (typeof createImageBitmap !== 'function') return decodeThroughImage(blob);
  if (!await canResize()) return createImageBitmap(blob);
  const byHeight = await createImageBitmap(blob, { resizeHeight: Math.max(1, Math.round(height)), resizeQuality: quality });
  if (byHeight.width >= width) return byHeight;
  byHeight.close();
  return createImageBitmap(blob, { resizeWidth: Math.max(1, Math.round(width)), resizeQuality: quality });
}

// A decoded <img> standing in for a bitmap.
async function decodeThroughImage(blob) {
  const address = URL.createObjectURL(blob);
  try {
    const image = new Image();
    image.src = address;
    await image.decode();
    return { image, width: image.naturalWidth, height: image.naturalHeight, close() {} };
  } finally {
    URL.revokeObjectURL(address);
  }
}
