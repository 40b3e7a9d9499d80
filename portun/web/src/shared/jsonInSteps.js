// JSON text written a step at a time, for large values saved while the page
// is idle: a long list's items are written a few at a time (a title makes its
// cover addresses when first read), an object's members one by one. The text
// is exactly JSON.stringify's.
import { isObject } from './requests.js';

const ITEMS_PER_STEP = 16;

const isPlainObject = (value) => isObject(value) && typeof value.toJSON !== 'function'
  && [Object.prototype, null].includes(Object.getPrototypeOf(value));

const isWritten = (value) => value !== undefined && typeof value !== 'function' && typeof value !== 'symbol';

// Appends the text of `value` to `out`, yielding after every few list items.
export function* jsonInSteps(value, out) {
  if (Array.isArray(value)) {
    out.push('[');
    for (let i = 0; i < value.length; i++) {
      out.push(i > 0 ? ',' : '', JSON.stringify(value[i]) ?? 'null');
      if ((i + 1) % ITEMS_PER_STEP === 0) yield;
    }
    out.push(']');
  } else if (isPlainObject(value)) {
    out.push('{');
    let first = true;
    for (const key of Object.keys(value)) {
      const item = value[key];
      if (!isWritten(item)) continue;
      out.push(first ? '' : ',', JSON.stringify(key), ':');
      first = false;
      yield* jsonInSteps(item, out);
    }
    out.push('}');
  } else {
    out.push(JSON.stringify(value));
  }
}
