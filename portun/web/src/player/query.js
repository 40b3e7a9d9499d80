// The part of the player page's query the page shell needs so far, and the
// rewriting of the page's address when the player changes what it plays.

import { MAX_EPISODE } from '../shared/episodeNumbers.js';

export { MAX_EPISODE };

export function parseInteger(value) {
  const text = String(value ?? '').trim();
  if (!/^[+-]?\d+$/.test(text)) return null;
  const number = Number(text);
  return Number.isSafeInteger(number) ? number : null;
}

export function readPlayerQuery(search) {
  const params = new URLSearchParams(search ?? '');
  const episode = parseInteger(params.get('episode'));
  return {
    title: params.get('title') ?? '',
    poster: params.get('poster') ?? '',
    episode: episode === null ? null : Math.min(Math.max(episode, 0), MAX_EPISODE),
  };
}

// `edit(params)` changes the page address's query in place, replacing the
// history entry.
export function rewriteAddress(edit) {
  try {
    const url = new URL(window.location.href);
    edit(url.searchParams);
    window.history.replaceState(window.history.state, '', url.href);
  } catch {
    // The address is a convenience; playback does not depend on it.
  }
}
