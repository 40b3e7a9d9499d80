#!/usr/bin/env bash
# The catalogue's grid as WebKitGTK's accessible tree gives it to a screen
# reader (and to window_driver.py): a bare window shows the grid's options
# module under Xvfb, in a D-Bus session of its own, and grid_window_reader.py
# reads the listbox over AT-SPI while the page loads, shows, clears and shows
# cards again. The tree is read before the first cards come, as a reader that
# is already running reads it.
#
#   grid_window_test.sh [rounds]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sources=$(cd "$here/../../portun/web/src/catalogue" && pwd)
rounds=${1:-1}
if ! command -v Xvfb >/dev/null || ! command -v dbus-daemon >/dev/null \
  || [[ ! -f /usr/share/dbus-1/services/org.a11y.Bus.service ]] \
  || ! /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0"); gi.require_version("WebKit2", "4.1"); from gi.repository import Atspi, WebKit2' 2>/dev/null; then
  echo "skipped: needs Xvfb, dbus, at-spi2-core, python3-gi, gir1.2-atspi-2.0 and gir1.2-webkit2-4.1"
  exit 77
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/xvfb_display.sh"
if ! start_xvfb 1024x768x24 "$work/xvfb.log"; then
  echo "FAIL: no display for Xvfb"
  exit 1
fi
pids+=("$xvfb_pid")
# The accessibility bus puts its socket in the runtime folder, or in one
# folder per user without it: a runtime folder of this run's own keeps two
# runs (or a desktop session) from taking each other's bus. The session bus
# passes its environment to the accessibility bus it starts.
export XDG_RUNTIME_DIR=$work/runtime DISPLAY=$xvfb_display
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" >"$work/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^unix:' "$work/bus.address" && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
unset NO_AT_BRIDGE GTK_A11Y

failures=0
for round in $(seq "$rounds"); do
  /usr/bin/python3 "$here/grid_window_page.py" "$sources" >"$work/page.log" 2>&1 &
  page=$!
  if /usr/bin/python3 "$here/grid_window_reader.py"; then
    echo "ok: round $round: the window's listbox named every card the page showed"
  else
    echo "FAIL: round $round"
    failures=$((failures + 1))
  fi
  kill "$page" 2>/dev/null
  wait "$page" 2>/dev/null
done
exit $((failures > 0))
