// The words a page shows, over whatever it shows, once it has met the
// refusal of a Nalvo started again since it was opened (shared/secretRefusal.js):
// every part of the page fails from then on, and each would say so its own way.
import { RESTARTED_EVENT, RESTARTED_TEXT } from '../shared/secretRefusal.js';

export const RESTART_NOTICE_CLASS = 'restart-notice';

export function showRestartNotice(doc = globalThis.document) {
  if (!doc?.body || doc.querySelector(`.${RESTART_NOTICE_CLASS}`)) return null;
  const notice = doc.createElement('div');
  notice.className = RESTART_NOTICE_CLASS;
  notice.setAttribute('role', 'alert');
  notice.textContent = RESTARTED_TEXT;
  doc.body.append(notice);
  return notice;
}

export function installRestartNotice(scope = globalThis) {
  scope.addEventListener?.(RESTARTED_EVENT, () => showRestartNotice(scope.document), { once: true });
}
