// A short, redacted journal of what happened while loading and playing a
// stream, kept on the window for support and for the tests.

export const DIAGNOSTICS_LIMIT = 100;
const SECRET_KEY = /authorization|cookie|header|token|url/i;

export function redactDetails(details) {
  const copy = {};
  for (const [key, value] of Object.entries(details ?? {})) {
    if (value === undefined) continue;
    copy[key] = SECRET_KEY.test(key) ? '[redacted]' : value;
  }
  return copy;
}

export function recordStreamDiagnostic(stage, details, win = globalThis.window) {
  const entry = { at: Math.round(globalThis.performance?.now() ?? 0), stage, details: redactDetails(details) };
  if (!win) return entry;
  if (!Array.isArray(win.__nalvoStreamDiagnostics)) win.__nalvoStreamDiagnostics = [];
  const journal = win.__nalvoStreamDiagnostics;
  journal.push(entry);
  if (journal.length > DIAGNOSTICS_LIMIT) journal.splice(0, journal.length - DIAGNOSTICS_LIMIT);
  try {
    win.dispatchEvent(new CustomEvent('nalvo:stream-diagnostic', { detail: entry }));
  } catch {
    // A journal that cannot announce itself is still a journal.
  }
  return entry;
}
