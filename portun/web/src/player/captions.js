// The page draws subtitles itself: every chosen text track stays "hidden" and
// its active cues are laid out here over the picture, in the viewer's caption
// style, clear of the controls. The browser draws them only in its own
// fullscreen or picture-in-picture, where this layer cannot be seen.
import { cueLayout, stripOverrideTags } from './cueLayout.js';

const clamp = (value, low, high) => Math.min(Math.max(value, low), high);
const isTextKind = (track) => track.kind === 'subtitles' || track.kind === 'captions';

function stripTextNodes(node) {
  for (const child of node.childNodes) {
    if (child.nodeType === 3) child.textContent = stripOverrideTags(child.textContent);
    else stripTextNodes(child);
  }
}

export function buildCueElement(cue) {
  const layout = cueLayout(cue);
  const element = document.createElement('div');
  element.className = 'player-caption-cue';
  element.style.marginLeft = `${layout.left}%`;
  element.style.width = `${layout.width}%`;
  element.style.textAlign = layout.textAlign;
  if (layout.placement) {
    const { edge, value, shift } = layout.placement;
    element.dataset.placed = 'true';
    element.style[edge] = value;
    if (shift) element.style.transform = `translateY(${shift}%)`;
  }
  const text = document.createElement('span');
  text.className = 'player-caption-text';
  let fragment = null;
  try {
    fragment = typeof cue.getCueAsHTML === 'function' ? cue.getCueAsHTML() : null;
  } catch {
    fragment = null;
  }
  if (fragment) {
    stripTextNodes(fragment);
    text.append(fragment);
  } else {
    text.textContent = stripOverrideTags(String(cue.text ?? '').replace(/<[^>]*>/g, ''));
  }
  element.append(text);
  return element;
}

function pictureRect(video) {
  const width = video.clientWidth;
  const height = video.clientHeight;
  const intrinsicW = video.videoWidth;
  const intrinsicH = video.videoHeight;
  if (!intrinsicW || !intrinsicH || !width || !height) return { left: video.offsetLeft, top: video.offsetTop, width, height };
  const scale = Math.min(width / intrinsicW, height / intrinsicH);
  const w = intrinsicW * scale;
  const h = intrinsicH * scale;
  return { left: video.offsetLeft + (width - w) / 2, top: video.offsetTop + (height - h) / 2, width: w, height: h };
}

const cueBlank = (cue) => stripOverrideTags(String(cue.text ?? '').replace(/<[^>]*>/g, '')).trim() === '';

export function createCaptionRenderer(video, layer, controls) {
  const free = document.createElement('div');
  free.className = 'player-caption-free';
  const stack = document.createElement('div');
  stack.className = 'player-caption-stack';
  layer.replaceChildren(free, stack);
  let state = { controlsVisible: false, sample: '' };
  let shown = [];
  let native = false;
  const elements = new Map();
  const sampleCue = { text: '', startTime: 0, endTime: 0 };

  function layout() {
    const rect = pictureRect(video);
    Object.assign(layer.style, { left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px` });
    layer.style.setProperty('--caption-base', `${clamp(0.022 * rect.width, 15, 36)}px`);
    let bottom = clamp(0.05 * rect.height, 16, 32);
    if (state.controlsVisible && controls) {
      const layerBox = layer.getBoundingClientRect();
      // The style panel rises above the controls: the sample it previews
      // sits above it, within the picture.
      const panel = state.sample ? controls.querySelector('.player-caption-options') : null;
      const controlsTop = Math.min(controls.getBoundingClientRect().top, panel?.getBoundingClientRect().top ?? Infinity);
      const stackBottom = layerBox.bottom - bottom;
      bottom += Math.max(0, stackBottom - (controlsTop - 12));
      bottom = Math.min(bottom, Math.max(16, layerBox.height - 3 * parseFloat(layer.style.getPropertyValue('--caption-base'))));
    }
    stack.style.bottom = `${bottom}px`;
  }

  function activeCues() {
    if (native) return [];
    const cues = [];
    const seen = new Set();
    for (const track of video.textTracks) {
      if (!isTextKind(track) || track.mode !== 'hidden') continue;
      for (const cue of track.activeCues ?? []) {
        const key = `${cue.startTime}|${cue.endTime}|${cue.text}`;
        if (seen.has(key) || cueBlank(cue)) continue;
        seen.add(key);
        cues.push(cue);
      }
    }
    cues.sort((a, b) => a.startTime - b.startTime);
    if (cues.length === 0 && state.sample) {
      sampleCue.text = state.sample;
      cues.push(sampleCue);
    }
    return cues;
  }

  // `force`: draw even when the cues are the same ones (their look or the sample changed).
  function render(force = false) {
    const cues = activeCues();
    const same = cues.length === shown.length && cues.every((cue, i) => cue === shown[i]);
    if (same && !force) return;
    for (const [cue, element] of elements) {
      if (!cues.includes(cue)) {
        element.remove();
        elements.delete(cue);
      }
    }
    // The sample is one cue whose text can change: its element is rebuilt
    // when it shows other text, and kept otherwise, as every cue's is.
    if (cues.includes(sampleCue) && elements.has(sampleCue) && elements.get(sampleCue).textContent !== sampleCue.text) {
      elements.get(sampleCue).remove();
      elements.delete(sampleCue);
    }
    for (const cue of cues) {
      if (!elements.has(cue)) elements.set(cue, buildCueElement(cue));
      const element = elements.get(cue);
      (element.dataset.placed === 'true' ? free : stack).append(element);
    }
    shown = cues;
  }

  const setNative = (on) => {
    native = on;
    for (const track of video.textTracks) {
      if (!isTextKind(track)) continue;
      if (on && track.mode === 'hidden') track.mode = 'showing';
      else if (!on && track.mode === 'showing') track.mode = 'hidden';
    }
    if (on) {
      free.replaceChildren();
      stack.replaceChildren();
      elements.clear();
      shown = [];
    } else render();
  };

  const watched = new Set();
  const onCueChange = () => render();
  function watchTracks() {
    for (const track of video.textTracks) {
      if (watched.has(track)) continue;
      watched.add(track);
      track.addEventListener('cuechange', onCueChange);
    }
    render();
  }

  const resizeObserver = new ResizeObserver(layout);
  resizeObserver.observe(video);
  if (controls) resizeObserver.observe(controls);
  const listeners = [
    [video, 'loadedmetadata', layout], [video, 'resize', layout],
    [video, 'webkitbeginfullscreen', () => setNative(true)], [video, 'enterpictureinpicture', () => setNative(true)],
    [video, 'webkitendfullscreen', () => setNative(false)], [video, 'leavepictureinpicture', () => setNative(false)],
    [video.textTracks, 'addtrack', watchTracks], [video.textTracks, 'removetrack', watchTracks],
    [video.textTracks, 'change', watchTracks],
  ];
  for (const [target, name, handler] of listeners) target.addEventListener(name, handler);
  watchTracks();
  layout();

  return {
    update(next) {
      state = { ...state, ...next };
      layout();
      render(true);
    },
    destroy() {
      resizeObserver.disconnect();
      for (const [target, name, handler] of listeners) target.removeEventListener(name, handler);
      for (const track of watched) track.removeEventListener('cuechange', onCueChange);
      layer.replaceChildren();
    },
  };
}
