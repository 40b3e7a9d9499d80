// The feeds started before the page first renders. The page's script asks for
// them at once instead of after its first render and paint; updates that
// arrive before the page listens are kept and handed over, in order, when it
// does, so the page sees exactly what a load it started itself would show.
import { loadAnimeFeed } from '../clients/anime.js';
import * as watchClient from '../clients/watchClient.js';
import { loadTitleFeeds } from './titleFeeds.js';

// `start(onUpdate)` → promise. The load's rejection is the listener's to handle.
export function startEarly(start) {
  const load = { updates: [], listener: null, promise: null };
  load.promise = start((...update) => {
    if (load.listener) load.listener(...update);
    else load.updates.push(update);
  });
  load.promise.catch(() => {});
  return load;
}

// Hands the kept updates to `listener`, then every later one; → the load's promise.
export function listenEarly(load, listener) {
  load.listener = listener;
  for (const update of load.updates.splice(0)) listener(...update);
  return load.promise;
}

// The anime feed and both title feeds, as the catalogue page loads them.
export function startFeeds() {
  const titlesAbort = new AbortController();
  const titles = startEarly((onUpdate) => loadTitleFeeds(watchClient, onUpdate, titlesAbort.signal));
  titles.abort = () => titlesAbort.abort();
  return { anime: startEarly((onUpdate) => loadAnimeFeed('trending', onUpdate)), titles };
}
