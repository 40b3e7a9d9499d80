// TV devices announce themselves with "NalvoTV" in the user agent. The pages'
// inline head script applies the same test before any style sheet loads.

const TV_AGENT = /NalvoTV/i;

export const isTvUserAgent = (userAgent) => TV_AGENT.test(String(userAgent ?? ''));

export function isTvMode(doc = globalThis.document, nav = globalThis.navigator) {
  return Boolean(doc?.documentElement?.classList.contains('tv-mode')) || isTvUserAgent(nav?.userAgent);
}
