// How the continue-watching poster is tried again after a failed load.

export const IMAGE_RETRY_DELAYS = Object.freeze([300, 1000, 2500]);

// A root-relative address gets the attempt number, so the retry is a new
// request rather than the browser's memory of the failed one.
export function retryAddress(address, attempt) {
  if (attempt === 0 || typeof address !== 'string' || !address.startsWith('/') || address.startsWith('//')) return address;
  const hash = address.indexOf('#');
  const head = hash === -1 ? address : address.slice(0, hash);
  const fragment = hash === -1 ? '' : address.slice(hash);
  return `${head}${head.includes('?') ? '&' : '?'}image-retry=${attempt}${fragment}`;
}
