// User-visible message texts and the error every failed request turns into.

export const MESSAGE_SUFFIX = '... /ᐠ - ˕ -マ';
// The ending of the cheerful "selected" texts; a message never keeps it.
export const SELECTION_SUFFIX = '!! (˵◝ ⩊  ◜˵マ';

const TRAILING_STOPS = /[.!]+$/u;

function stripKnownEnding(text) {
  for (const ending of [MESSAGE_SUFFIX, SELECTION_SUFFIX]) {
    if (text.endsWith(ending)) return text.slice(0, -ending.length);
  }
  return null;
}

// The form in which a message is shown: the bare text followed by exactly one
// MESSAGE_SUFFIX. Trimming, suffix removal and removal of trailing '.' and '!'
// repeat until none of them changes the text, so "done ." or "x... /ᐠ - ˕ -マ!"
// cannot come out with a stray blank or a doubled suffix, and the function
// applied to its own result gives the same text.
export function withMessageSuffix(text) {
  let bare = String(text ?? '');
  for (;;) {
    const trimmed = bare.trimEnd();
    const stripped = stripKnownEnding(trimmed) ?? trimmed.replace(TRAILING_STOPS, '');
    if (stripped === bare) break;
    bare = stripped;
  }
  return bare + MESSAGE_SUFFIX;
}

export class RequestError extends Error {
  constructor(message, { code, status } = {}) {
    super(withMessageSuffix(message));
    this.name = 'RequestError';
    this.code = code;
    if (status !== undefined) this.status = status;
  }
}
