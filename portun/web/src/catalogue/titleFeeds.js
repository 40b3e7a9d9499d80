// The movie and show feeds: per type, the trending, home, popular and top
// rated lists asked for at once and shown as they arrive, concatenated in
// that order without repeats.
import { RequestError, isNotConfigured } from '../shared/messages.js';
import { concatTitles } from './catalogItems.js';

const FEED_PARTS = 4;

// Resolves to the final list; `onUpdate` sees every improved one. A type with
// nothing at all fails.
export async function loadTitleFeed(client, type, onUpdate, signal) {
  const parts = new Array(FEED_PARTS).fill(null);
  const requests = [
    client.watchDiscover(type, 'trending', 1, signal).then((page) => page.results),
    client.watchHome(signal).then((rows) => rows.filter((row) => row.type === type).flatMap((row) => row.results)),
    client.watchDiscover(type, 'popular', 1, signal).then((page) => page.results),
    client.watchDiscover(type, 'top_rated', 1, signal).then((page) => page.results),
  ];
  let latest = [];
  const settled = await Promise.allSettled(requests.map((request, index) => request.then((results) => {
    if (signal?.aborted) return;
    parts[index] = results;
    latest = concatTitles(...parts);
    onUpdate?.(latest);
  })));
  if (latest.length === 0) {
    // A catalogue that is not configured says so, and which settings it needs.
    const notConfigured = settled.find((outcome) => outcome.status === 'rejected' && isNotConfigured(outcome.reason));
    if (notConfigured) throw notConfigured.reason;
    throw new RequestError('watch feed unavailable', { code: 'WATCH_FEED_UNAVAILABLE' });
  }
  return latest;
}

// Both types at once; `onUpdate(type, list)` for each arrival. Resolves to
// {movie, tv, failed, notConfigured}: failed only when both types failed;
// notConfigured the text naming the missing settings when a type failed for
// want of them, else ''.
export async function loadTitleFeeds(client, onUpdate, signal) {
  const types = ['movie', 'tv'];
  const settled = await Promise.allSettled(types.map((type) => loadTitleFeed(client, type, (list) => onUpdate?.(type, list), signal)));
  const lists = settled.map((outcome) => (outcome.status === 'fulfilled' ? outcome.value : []));
  const missing = settled.find((outcome) => outcome.status === 'rejected' && isNotConfigured(outcome.reason));
  return {
    movie: lists[0],
    tv: lists[1],
    failed: settled.every((outcome) => outcome.status === 'rejected'),
    notConfigured: missing ? missing.reason.message : '',
  };
}
