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
// stream it stopped moves again. While the element plays media it holds,
// an outage whose retries are spent is retried on behind it: the message
// comes once that media runs out.
import { errorStatus } from './reloadController.js';

// Back-off of the retries while the provider is out: 1 s, doubling, at most
// 15 s; after the sixth (45 s of waiting, with hls.js's own retries of each
// round on top) the player gives up. One series: a master that does not
// answer is said within a minute.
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

const CODEC_ERRORS = new Set(['manifestIncompatibleCodecsError', 'bufferIncompatibleCodecsError']);
const MANIFEST_ERRORS = new Set(['manifestLoadError', 'manifestLoadTimeOut']);

// A load that failed without an answer, timed out, or met a server failure:
// the provider or the way to it is out, and may come back. A refusal (4xx,
// the engine's 409 and its "unavailable" 404 included) is an answer, handled
// as such.
export function isOutage(data) {
  if (data.type !== 'networkError') return false;
  const status = Number(errorStatus(data));
  return !(status >= 400 && status < 500);
}

function isCodecError(data) {
  return CODEC_ERRORS.has(data.details) || (data.details === 'bufferAddCodecError' && data.error?.name === 'NotSupportedError');
}

// A fatal error of hls.js's (`data`) as the policy reads it (below).
// `native`: the element can play the stream itself; `at`: the playhead;
// `held`: the element plays media it holds.
export function faultOf(data, { native = false, at = 0, held = false } = {}) {
  if (isCodecError(data)) return { kind: 'codec', native };
  if (MANIFEST_ERRORS.has(data.details)) return { kind: 'manifest', outage: isOutage(data) };
  if (data.type === 'networkError') {
    const stream = data.frag?.type ?? data.context?.type ?? data.details;
    return { kind: 'load', stream, outage: isOutage(data), at, held };
  }
  return { kind: data.type === 'mediaError' ? 'media' : 'other' };
}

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
//   { kind: 'other' }: any other fatal error;
//   { kind: 'starved' }: the element ran out of the media it held.
// `outage`: the load met no answer, a timeout or a server failure: the
// provider or the way to it is out, and may come back.
//
// A step: { act, ... }, one of
//   { act: 'retryLoad', delayMs }: load again from where the playhead is;
//   { act: 'outageRetry', delayMs, attempt, manifest, fallback }: the same
//     after the back-off (the master playlist again with `manifest`),
//     telling the viewer the player retries; with `fallback`, the 4k
//     fallback instead, at once, where one is left;
//   { act: 'wait' }: a retry already ahead covers this fault too, or
//     nothing is to be done;
//   { act: 'recoverMedia' }: attach the media anew, once per source;
//   { act: 'reloadNative', delayMs }: load the element's own stream again;
//   { act: 'playNatively' }: hand the stream to the element itself;
//   { act: 'giveUp', message, fallback }: say `message` (GIVE_UP); with
//     `fallback`, the 4k fallback instead where one is left.
export function createRecoveryPolicy() {
  // Per stream: { retries, at } since its last progress.
  const failing = new Map();
  // The outage's retries, and the streams it stopped.
  let outages = 0;
  const outStreams = new Set();
  // The outage's retries are spent and go on behind media the element holds.
  let behindHeld = false;
  let mediaRecoveries = 0;
  let nativeRetried = false;
  let retryAhead = false;
  // Given up: the source is done with, whatever else it reports.
  let over = false;

  const record = (stream) => {
    if (!failing.has(stream)) failing.set(stream, { retries: 0, at: NaN });
    return failing.get(stream);
  };

  const outagesSpent = () => outages >= OUTAGE_RETRIES;

  function outageStep(stream, manifest, held = false) {
    if (outagesSpent() && !held) return { act: 'giveUp', message: manifest ? GIVE_UP.unavailable : GIVE_UP.interrupted, fallback: false };
    const delayMs = Math.min(OUTAGE_RETRY_MS * 2 ** outages, OUTAGE_RETRY_MAX_MS);
    // Spent, the retries behind held media are not counted again.
    if (outagesSpent()) behindHeld = true;
    else outages += 1;
    outStreams.add(stream);
    retryAhead = true;
    return { act: 'outageRetry', delayMs, attempt: outages, manifest, fallback: false };
  }

  // A master that does not answer: a source without 4k first, at once,
  // where one is left (the new source has a policy of its own), then one
  // series of retries.
  function manifestStep({ outage }) {
    if (!outage) return { act: 'giveUp', message: GIVE_UP.unavailable, fallback: true };
    if (retryAhead) return { act: 'wait' };
    const first = outages === 0;
    return { ...outageStep('manifest', true), fallback: first };
  }

  function loadStep({ stream, outage, at, held = false }) {
    if (retryAhead) return { act: 'wait' };
    if (outage) return outageStep(stream, false, held);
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

  function stepFor(fault) {
    switch (fault.kind) {
      case 'secret': return { act: 'giveUp', message: GIVE_UP.restarted, fallback: false };
      case 'codec': return fault.native ? { act: 'playNatively' } : { act: 'giveUp', message: GIVE_UP.unsupported, fallback: true };
      case 'manifest': return manifestStep(fault);
      case 'load': return loadStep(fault);
      case 'starved':
        return behindHeld ? { act: 'giveUp', message: GIVE_UP.interrupted, fallback: false } : { act: 'wait' };
      case 'media': return recoverOrGiveUp();
      case 'element': return elementStep(fault);
      default: return { act: 'giveUp', message: GIVE_UP.interrupted, fallback: true };
    }
  }

  return {
    // The step for `fault` (see above).
    decide(fault) {
      if (over) return { act: 'wait' };
      const step = stepFor(fault);
      over = step.act === 'giveUp';
      return step;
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
      behindHeld = false;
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
