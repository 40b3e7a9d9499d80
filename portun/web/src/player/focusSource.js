// Where the focus came from: a click leaves it on the pressed button, which
// must neither keep the controls on screen nor take the player's keys; focus
// moved by the keyboard (Tab, a remote's arrows) does both.
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'CapsLock']);

export function createFocusSource(doc = document) {
  let pointerLast = false;
  let byPointer = false;
  const onPointer = () => {
    pointerLast = true;
  };
  const onKey = (event) => {
    if (!MODIFIERS.has(event.key)) pointerLast = false;
  };
  const onFocus = () => {
    byPointer = pointerLast;
  };
  doc.addEventListener('pointerdown', onPointer, true);
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('focusin', onFocus, true);
  return {
    // The focused element inside `root`, when the keyboard put it there.
    keyboardFocusIn(root) {
      const focused = doc.activeElement;
      return Boolean(root && focused && focused !== doc.body && root.contains(focused) && !byPointer);
    },
    // Whether the focused element got its focus from a pointer press.
    get byPointer() {
      return byPointer;
    },
    // Whether the last press was a pointer's rather than a key's.
    get pointerLast() {
      return pointerLast;
    },
    // The keyboard has put the focus where it is (also where it already was,
    // which fires no focus event).
    markKeyboard() {
      byPointer = false;
    },
    destroy() {
      doc.removeEventListener('pointerdown', onPointer, true);
      doc.removeEventListener('keydown', onKey, true);
      doc.removeEventListener('focusin', onFocus, true);
    },
  };
}
