// The player's requests for stream information: the information of what
// plays, the probes that decide whether a switch (language, server) can
// happen, and the one question whether a 4k source exists. A newer request
// of a kind replaces the older one: its reply, late or not, is never used.
import { fetchStreamInfo, readStreamInfo } from './streamInfo.js';

export function createStreamInfoRequests({ fetchInfo = fetchStreamInfo, now = () => performance.now() } = {}) {
  let loadKey = null;
  let loading = null;
  let probing = null;
  let discovery = null;
  // A reply a successful probe already fetched for the query about to be loaded.
  let kept = null;

  // The information for `query`, asked for under `key`. Nothing happens when
  // `key` is what was last asked; a null query only ends the current request.
  // handlers: begin(), ready(reply, elapsedMs), failed(error, elapsedMs), settled().
  // Returns whether a new key was taken.
  function load(key, query, handlers) {
    if (key === loadKey) return false;
    loadKey = key;
    loading?.abort();
    loading = null;
    if (!query) return true;
    const abort = new AbortController();
    loading = abort;
    handlers.begin();
    const text = query.toString();
    const started = now();
    const reply = kept?.query === text ? kept.reply : null;
    kept = null;
    const pending = reply ? Promise.resolve(reply) : fetchInfo(text, abort.signal);
    pending.then((value) => {
      if (loading === abort) handlers.ready(value, Math.round(now() - started));
    }, (error) => {
      if (loading === abort && !abort.signal.aborted) handlers.failed(error, Math.round(now() - started));
    }).finally(() => {
      if (loading === abort) handlers.settled();
    });
    return true;
  }

  // Asks whether `query` can play; `stillWanted()` is checked when the reply
  // comes. handlers: success(reply), failure(error), settled().
  function probe(query, stillWanted, handlers) {
    probing?.abort();
    const abort = new AbortController();
    probing = abort;
    fetchInfo(query.toString(), abort.signal).then((reply) => {
      if (probing === abort && stillWanted()) handlers.success(reply);
    }).catch((error) => {
      if (probing === abort && !abort.signal.aborted) handlers.failure(error);
    }).finally(() => {
      if (probing === abort) handlers.settled();
    });
  }

  return {
    load,
    // The next load of this query uses `reply` instead of asking again.
    keep(query, reply) {
      kept = { query: query.toString(), reply };
    },
    probe,
    // Asks once per source address whether a 4k source exists for it.
    discover4k(url, found) {
      if (discovery?.url === url) return;
      discovery?.abort.abort();
      const abort = new AbortController();
      discovery = { url, abort };
      const query = new URL(url).searchParams;
      query.set('discover_quality', '2160p');
      fetchInfo(query.toString(), abort.signal).then((reply) => {
        if (readStreamInfo(reply).available4k) found(url);
      }, () => {});
    },
    endDiscovery() {
      discovery?.abort.abort();
      discovery = null;
    },
    // Ends every request; none of their handlers runs after this.
    destroy() {
      for (const abort of [loading, probing, discovery?.abort]) abort?.abort();
      loading = probing = discovery = null;
    },
  };
}
