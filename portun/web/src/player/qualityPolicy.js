// Which quality the player asks the engine for, and when 4k is given up.
// The viewer's 4k request and a 4k failure each hold for one playback
// context (title, episode, source and language, as `playbackContext()`
// names it): moving on to another episode starts afresh, and a context
// where 4k failed is never asked for 4k again.
import { getQualityPreference } from '../shared/settings.js';
import { qualityFlags } from './streamQuery.js';

export function createQualityPolicy({ playbackContext, readPreference = getQualityPreference }) {
  let flags = qualityFlags(readPreference());
  let requestedIn = '';
  let failedIn = '';
  // The source plays below what was asked (4k) and the viewer has not been told.
  let fallbackPending = false;
  const told = new Set();

  const failedHere = () => failedIn === playbackContext();
  const request4k = () => requestedIn === playbackContext() && !failedHere();
  const start4k = () => flags.auto4k && !failedHere();

  return {
    get flags() {
      return flags;
    },
    request4k,
    start4k,
    failedHere,
    // The engine's preferred_quality for the current context.
    request: () => (request4k() ? '2160p' : start4k() ? 'auto' : ''),
    // The quality preferred_quality is for a neighbouring source (the next
    // episode, the other language): the setting's own start, no request.
    startRequest: () => (flags.auto4k ? 'auto' : ''),
    // What tells two requests for the same query apart.
    requestKey: () => `${request4k()}#${requestedIn}`,
    sourceKey: () => `${request4k()}#${start4k()}#${flags.prefer4k}`,
    largeBuffer: () => flags.prefer4k || request4k() || start4k(),
    // The quality the menu picks in the attached source.
    preference: () => (request4k() ? '2160p' : readPreference()),
    choose4k() {
      failedIn = '';
      requestedIn = playbackContext();
    },
    // 4k failed in this context; false when nothing asked for it.
    giveUp4k() {
      if (!request4k() && !start4k()) return false;
      failedIn = playbackContext();
      return true;
    },
    // The stream information of the current context arrived.
    infoArrived(info) {
      fallbackPending = requestedIn === playbackContext() && (info.qualityFallback || (!request4k() && !info.has4k));
    },
    clearFallback() {
      fallbackPending = false;
    },
    // True once per `key` (an episode) while a fallback waits to be told.
    tellFallback(key) {
      if (!fallbackPending || told.has(key)) return false;
      told.add(key);
      return true;
    },
    // The quality setting changed: false when its 4k flags did not, so only
    // the level within the source changes; true when the source must change.
    settingChanged() {
      const next = qualityFlags(readPreference());
      if (next.prefer4k === flags.prefer4k && next.auto4k === flags.auto4k) return false;
      flags = next;
      failedIn = '';
      requestedIn = readPreference() === '2160p' ? playbackContext() : '';
      return true;
    },
  };
}
