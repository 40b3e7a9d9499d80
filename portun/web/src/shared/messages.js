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

// A service the user has not named yet: not an outage, nothing to retry.
export const NOT_CONFIGURED = 'NOT_CONFIGURED';
export const SETUP_HELP = '"Getting something to play" in the README';

// The error of a service without an address, naming the settings that would
// give it one (any of them) and where the README explains them; the servers
// send texts of the same form.
export function notConfiguredError(service, variables, status) {
  const names = variables.length > 1
    ? `${variables.slice(0, -1).join(', ')} or ${variables.at(-1)}` : variables.join('');
  const error = new RequestError(`${service} is not configured: set ${names} (${SETUP_HELP})`, { code: NOT_CONFIGURED, status });
  error.missing = [...variables];
  return error;
}

export const isNotConfigured = (error) => error?.code === NOT_CONFIGURED;
