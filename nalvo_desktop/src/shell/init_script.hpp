// The scripts the shell puts into pages before the page's own scripts run.
#pragma once

#include <string_view>

namespace nalvo_desktop::shell {

// Defines a frozen `window.ipc` whose `postMessage(text)` hands the text to the
// host's "ipc" script message channel. Injected into every frame, like a host
// object would be.
extern const std::string_view kIpcBridgeScript;

// Top-level pages only: turns the window shortcuts (F11, F5 / Ctrl+R, F12 /
// Ctrl+Shift+I, Alt+Left / Alt+Right, the mouse's back and forward buttons) and
// the page's own fullscreen changes into messages for the host. Handled keys and
// buttons stop at the window, so the page's own listeners never see them.
extern const std::string_view kShellInitScript;

}  // namespace nalvo_desktop::shell
