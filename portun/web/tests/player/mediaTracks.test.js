import assert from 'node:assert/strict';
import { test } from 'node:test';
import { enableAudioTrack, inBandTextTracks, nativeAudioTracks, watchMediaTracks } from '../../src/player/mediaTracks.js';
import { pickTrack } from '../../src/player/tracks.js';

// Stand-ins for the element's track lists: arrays with the event target methods.
function trackList(tracks) {
  const listeners = new Map();
  return Object.assign([...tracks], {
    addEventListener: (name, fn) => listeners.set(name, [...(listeners.get(name) ?? []), fn]),
    removeEventListener: (name, fn) => listeners.set(name, (listeners.get(name) ?? []).filter((f) => f !== fn)),
    emit: (name) => (listeners.get(name) ?? []).forEach((fn) => fn()),
    listening: () => [...listeners.values()].flat().length,
  });
}

test('native audio tracks: ids from id or position, language and label; "main" counts as default', () => {
  const records = nativeAudioTracks([
    { id: '1', kind: 'main', label: 'Japanese', language: 'ja', enabled: true },
    { id: '', kind: 'alternative', label: 'English', language: 'en', enabled: false },
  ]);
  assert.deepEqual(records.map((r) => [r.id, r.default, r.kind]), [
    ['native:1:ja:Japanese', true, 'main'],
    ['native:1:en:English', false, 'alternative'],
  ]);
  // The page's preference picks among them like among hls.js renditions.
  const english = JSON.stringify({ language: 'en', label: 'english', role: 'main' });
  assert.equal(pickTrack(records, english, 'audio', 'sub', null), 1);
  assert.equal(pickTrack(records, '', 'audio', 'sub', null), 0);
});

test('enabling one native audio track disables every other and leaves unchanged ones untouched', () => {
  const writes = [];
  const track = (enabled) => {
    let value = enabled;
    return {
      kind: 'main',
      get enabled() { return value; },
      set enabled(next) { writes.push(next); value = next; },
    };
  };
  const records = nativeAudioTracks([track(true), track(false), track(false)]);
  enableAudioTrack(records, 2);
  assert.deepEqual(records.map((r) => r.nativeTrack.enabled), [false, false, true]);
  // Only the two that changed were written: a write fires the list's change event.
  assert.deepEqual(writes, [false, true]);
});

test('in-band text tracks leave out metadata, the page\'s own files and hls.js renditions', () => {
  const own = { kind: 'subtitles', label: 'external english', language: 'en' };
  const tracks = [
    { kind: 'metadata', label: 'id3', language: '' },
    own,
    { kind: 'subtitles', label: 'English', language: 'en' },
    { kind: 'captions', label: 'CC1', language: '' },
    { kind: 'subtitles', label: 'Signs', language: '' },
  ];
  const renditions = [{ label: 'english', language: 'en' }, { label: 'Signs', language: 'und' }];
  const listed = inBandTextTracks(tracks, [own], renditions);
  assert.deepEqual(listed.map((r) => r.id), ['native:3::CC1']);
  assert.equal(listed[0].nativeTrack, tracks[3]);
  // Without renditions (the element plays the stream itself) its renditions are in-band.
  assert.deepEqual(inBandTextTracks(tracks, [own], []).map((r) => r.label), ['English', 'CC1', 'Signs']);
});

test('the watcher reports audio only without hls.js, text always, and stops cleanly', () => {
  const audioTracks = trackList([{ id: 'a', kind: 'main', label: 'Japanese', language: 'ja', enabled: true }]);
  const textTracks = trackList([]);
  const videoListeners = trackList([]);
  const video = { audioTracks, textTracks, addEventListener: videoListeners.addEventListener, removeEventListener: videoListeners.removeEventListener };
  let hls = {};
  const seen = [];
  const stop = watchMediaTracks(video, () => hls, {
    onAudio: (list) => seen.push(`audio ${list.length}`),
    onText: () => seen.push('text'),
  });
  videoListeners.emit('loadedmetadata');
  textTracks.emit('addtrack');
  hls = null;
  videoListeners.emit('loadedmetadata');
  audioTracks.emit('change');
  textTracks.emit('removetrack');
  assert.deepEqual(seen, ['text', 'audio 1', 'audio 1', 'text']);
  stop();
  assert.equal(audioTracks.listening() + textTracks.listening() + videoListeners.listening(), 0);
});
