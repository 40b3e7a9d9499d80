// What the player does about each fault of a source: retry a load, wait for
// the provider to answer again, attach the media anew, play the stream with
// the element itself, or give up and say so (after the 4k fallback where a
// source without 4k may still play). Every step is bounded, so that a fault
// that does not go away ends in a message, and each goes on from where the
// episode stands. One policy per source: a new source starts with its own.
//
// A stream's retries start again only on that stream's progress (a fragment
// of it appended, its playlist read) or the playhead's: a segment that keeps
// failing is not given its retry back by the other stream loading beside it.
// The provider's outage is one count for every stream it stops, over once a
// stream it stopped moves again.

// Back-off of the retries while the provider is out: 1 s, doubling, at most
// 15 s; after the sixth (about 45 s of waiting) the player gives up.
export const OUTAGE_RETRY_MS = 1000;
export const OUTAGE_RETRY_MAX_MS = 15000;
export const OUTAGE_RETRIES = 6;
// A load refused (an answer other than the provider being out) gets one
// retry, 500 ms later.
export const LOAD_RETRIES = 1;
export const LOAD_RETRY_MS = 500;
export const NATIVE_RETRY_MS = 2000;
// Playing this far past where a stream last failed is progress of the playhead.
const PLAYHEAD_PROGRESS_S = 1;
// The element's errors worth a reload of the element's own playback: network,
// decoding and source errors.
const NATIVE_RETRY_CODES = new Set([2, 3, 4]);

// The messages a give-up shows; the page holds their texts.
export const GIVE_UP = Object.freeze({
  interrupted: 'interrupted',
  unavailable: 'unavailable',
  unsupported: 'unsupported',
  restarted: 'restarted',
});

// A fault, as the source reads it:
//   { kind: 'secret' }: refused for a secret of an earlier run of the app;
//   { kind: 'codec', native }: hls.js cannot play the stream's codecs, and
//     the element can play the stream itself (`native`) or not;
//   { kind: 'manifest', outage }: the master playlist did not load;
//   { kind: 'load', stream, outage, at }: a fragment or a media playlist of
//     `stream` did not load, the playhead at `at`;
//   { kind: 'media' }: hls.js's fatal media error;
//   { kind: 'element', code, native }: the element failed, or stands where
//     waiting cannot help (the playback watch); `native`: it plays the
//     stream itself;
//   { kind: 'other' }: any other fatal error.
// `outage`: the load met no answer, a timeout or a server failure: the
// provider or the way to it is out, and may come back.
//
// A step: { act, ... }, one of
//   { act: 'retryLoad', delayMs }: load again from where the playhead is;
//   { act: 'outageRetry', delayMs, attempt, manifest }: the same after the
//     back-off (the master playlist again with `manifest`), telling the
//     viewer the player retries;
//   { act: 'wait' }: a retry already ahead covers this fault too;
//   { act: 'recoverMedia' }: attach the media anew, once per source;
//   { act: 'reloadNative', delayMs }: load the element's own stream again;
//   { act: 'playNatively' }: hand the stream to the element itself;
//   { act: 'giveUp', message, fallback }: say `message` (GIVE_UP), after
//     the 4k fallback when `fallback` and one is left.
export function createRecoveryPolicy() {
  // Per stream: { retries, at } since its last progress.
  const failing = new Map();
  // The outage's retries, and the streams it stopped.
  let outages = 0;
  const outStreams = new Set();
  let mediaRecoveries = 0;
  let nativeRetried = false;
  let retryAhead = false;

  const record = (stream) => {
    if (!failing.has(stream)) failing.set(stream, { retries: 0, at: NaN });
    return failing.get(stream);
  };

  function outageStep(stream, manifest) {
    if (outages >= OUTAGE_RETRIES) return { act: 'giveUp', message: manifest ? GIVE_UP.unavailable : GIVE_UP.interrupted, fallback: false };
    const delayMs = Math.min(OUTAGE_RETRY_MS * 2 ** outages, OUTAGE_RETRY_MAX_MS);
    outages += 1;
    outStreams.add(stream);
    retryAhead = true;
    return { act: 'outageRetry', delayMs, attempt: outages, manifest };
  }

  function loadStep({ stream, outage, at }) {
    if (retryAhead) return { act: 'wait' };
    if (outage) return outageStep(stream, false);
    const failed = record(stream);
    failed.at = at;
    if (failed.retries >= LOAD_RETRIES) return { act: 'giveUp', message: GIVE_UP.interrupted, fallback: true };
    failed.retries += 1;
    retryAhead = true;
    return { act: 'retryLoad', delayMs: LOAD_RETRY_MS * 2 ** (failed.retries - 1) };
  }

  function recoverOrGiveUp() {
    if (mediaRecoveries >= 1) return { act: 'giveUp', message: GIVE_UP.interrupted, fallback: true };
    mediaRecoveries += 1;
    return { act: 'recoverMedia' };
  }

  function elementStep({ code, native }) {
    if (!native) return recoverOrGiveUp();
    if (nativeRetried || !NATIVE_RETRY_CODES.has(code)) return { act: 'giveUp', message: GIVE_UP.interrupted, fallback: true };
    nativeRetried = true;
    return { act: 'reloadNative', delayMs: NATIVE_RETRY_MS };
  }

  return {
    // The step for `fault` (see above).
    decide(fault) {
      switch (fault.kind) {
        case 'secret': return { act: 'giveUp', message: GIVE_UP.restarted, fallback: false };
        case 'codec': return fault.native ? { act: 'playNatively' } : { act: 'giveUp', message: GIVE_UP.unsupported, fallback: true };
        case 'manifest':
          if (!fault.outage) return { act: 'giveUp', message: GIVE_UP.unavailable, fallback: true };
          return retryAhead ? { act: 'wait' } : { ...outageStep('manifest', true), fallback: true };
        case 'load': return loadStep(fault);
        case 'media': return recoverOrGiveUp();
        case 'element': return elementStep(fault);
        default: return { act: 'giveUp', message: GIVE_UP.interrupted, fallback: true };
      }
    },
    // The retry a step asked for has been made (or dropped).
    retried() {
      retryAhead = false;
    },
    // `stream` moved on (a fragment of it appended, its playlist read): its
    // retries start again. True when that ends the last outage retried.
    progressed(stream) {
      failing.delete(stream);
      if (!outStreams.has(stream)) return false;
      outStreams.clear();
      outages = 0;
      return true;
    },
    // The playhead at `position`: played on well past where a stream's load
    // was refused, that stream's retry starts again.
    playheadAt(position) {
      for (const [stream, failed] of failing) {
        if (position >= failed.at + PLAYHEAD_PROGRESS_S) failing.delete(stream);
      }
    },
    // A retry for the provider being out is counted on some stream.
    get retryingOutage() {
      return outages > 0;
    },
  };
}
