// What a key press on the player page does, by key.
const PLAY_KEYS = new Set([' ', 'enter', 'mediaplaypause', 'mediaplay', 'mediapause']);
const ACTIONS = {
  k: { type: 'play' },
  mediarewind: { type: 'seek', by: -10 },
  j: { type: 'seek', by: -10 },
  mediafastforward: { type: 'seek', by: 10 },
  l: { type: 'seek', by: 10 },
  arrowleft: { type: 'seek', by: -5 },
  arrowright: { type: 'seek', by: 5 },
  arrowup: { type: 'volume', by: 5 },
  arrowdown: { type: 'volume', by: -5 },
  m: { type: 'mute' },
  f: { type: 'fullscreen' },
  c: { type: 'captions' },
  '>': { type: 'speed', by: 0.25 },
  '<': { type: 'speed', by: -0.25 },
};

export function keyAction(key) {
  if (/^[0-9]$/.test(key)) return { type: 'digit', digit: Number(key) };
  const name = String(key ?? '').toLowerCase();
  if (PLAY_KEYS.has(name) || name === 'spacebar') return { type: 'play', prevent: true };
  return ACTIONS[name] ?? null;
}
