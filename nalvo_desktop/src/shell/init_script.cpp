/*
 * Two self-invoking scripts that carry short text commands from a page to the host. The second
 * turns input and fullscreen events into words such as "reload" and sends them through the
 * window.ipc that the first defines. It looks window.ipc up at each send, so the bridge must exist
 * by the first event; without it the message is lost silently.
 */
#include "nalvo_desktop/src/shell/init_script.hpp"

namespace nalvo_desktop::shell {

// An existing ipc property ends the script early, since redefining a non-configurable one would
// throw. String(message) makes the number 5 arrive as "5".
const std::string_view kIpcBridgeScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.ipc;
  if (!channel || Object.prototype.hasOwnProperty.call(window, 'ipc')) return;
  var ipc = Object.freeze({
    postMessage: function (message) { channel.postMessage(String(message)); }
  });
  Object.defineProperty(window, 'ipc', { value: ipc, writable: false, configurable: false });
})();
)JS";

// The __nalvoShell flag keeps a second run from adding the listeners again and sending each
// command twice. Ctrl+Shift+R gives null and stays with the page, while lower-casing lets the "I"
// typed with Shift match "i". Mouseup sends nothing, as mousedown already did.
const std::string_view kShellInitScript = R"JS((function () {
  if (window !== window.top || window.__nalvoShell) return;
  window.__nalvoShell = true;

  function send(message) {
    try { window.ipc.postMessage(message); } catch (e) { /* no host channel: nothing to tell */ }
  }
  function swallow(event, message) {
    event.preventDefault();
    event.stopPropagation();
    send(message);
  }
  function keyMessage(e) {
    var key = e.key;
    var lower = typeof key === 'string' ? key.toLowerCase() : '';
    var command = e.ctrlKey || e.metaKey;
    if (key === 'F11') return 'fullscreen';
    if (key === 'F5' || (command && !e.shiftKey && !e.altKey && lower === 'r')) return 'reload';
    if (key === 'F12' || (command && e.shiftKey && lower === 'i')) return 'devtools';
    if (e.altKey && key === 'ArrowLeft') return 'back';
    if (e.altKey && key === 'ArrowRight') return 'forward';
    return null;
  }

  window.addEventListener('keydown', function (e) {
    var message = keyMessage(e);
    if (message) swallow(e, message);
  }, true);
  window.addEventListener('mousedown', function (e) {
    if (e.button === 3) swallow(e, 'back');
    else if (e.button === 4) swallow(e, 'forward');
  }, true);
  window.addEventListener('mouseup', function (e) {
    if (e.button === 3 || e.button === 4) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);
  document.addEventListener('fullscreenchange', function () {
    send(document.fullscreenElement ? 'enter-fullscreen' : 'exit-fullscreen');
  });
})();
)JS";

}  // namespace nalvo_desktop::shell
