#!/usr/bin/env bash
# Runs the in-process window tests on a virtual X display with a window manager,
# which fullscreen requests need.
#
# usage: window_view_test.sh <path to nalvo_desktop_window_tests>
set -euo pipefail

tests=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

if [[ ${2:-} != --on-display ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash "$here/window_view_test.sh" "$tests" --on-display
fi

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true' EXIT
deadline=$((SECONDS + 30))
until wmctrl -m >/dev/null 2>&1; do
  ((SECONDS < deadline)) || { echo "FAIL: the window manager did not start" >&2; exit 1; }
  sleep 0.2
done

NALVO_WINDOW_TESTS=1 "$tests"
