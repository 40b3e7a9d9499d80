// The part of the player page's query the page shell needs so far.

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
