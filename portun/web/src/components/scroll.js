// The catalogue page scrolls its application root ("meow"); every other page
// scrolls the window.

export function getScrollContainer(doc = globalThis.document) {
  return doc?.querySelector('.meow') ?? globalThis.window;
}

const isWindow = (container) => container === container?.window;

export function getScrollTop(container) {
  return isWindow(container) ? container.scrollY : container.scrollTop;
}

export function setScrollTop(container, offset) {
  if (isWindow(container)) container.scrollTo(container.scrollX, offset);
  else container.scrollTop = offset;
}
