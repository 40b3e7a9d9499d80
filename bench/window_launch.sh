#!/usr/bin/env bash
# The app's window from launch to the catalogue painted, on a virtual display
# with a window manager, each round on a fresh data folder (a cold web view
# profile). Its peer: chromium opening the same page as an app window from a
# server that is already running. Prints "window <ms> chromium <ms>" (medians).
#
# usage: window_launch.sh <path to nalvo> [rounds]
set -euo pipefail

nalvo=$(realpath "$1")
rounds=${2:-3}
here=$(dirname "$(realpath "$0")")
if [[ ${3:-} != --on-display ]]; then
  # A session bus, as every desktop has: without one, the toolkit spends its
  # start autolaunching a bus for the accessibility bridge, a cost no user meets.
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    bash "$here/window_launch.sh" "$nalvo" "$rounds" --on-display
fi

# shellcheck source=bench/window_display.sh
source "$here/window_display.sh"

# Milliseconds from `start` until a visible window of the search matches and is painted.
time_to_paint() { # start-ms, xdotool search arguments...
  local start=$1 win=""; shift
  for _ in $(seq 600); do
    [[ -n $win ]] || win=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1 || true)
    if [[ -n $win ]] && painted "$win"; then echo $(($(now_ms) - start)); return 0; fi
    sleep 0.01
  done
  echo "window_launch: nothing painted" >&2; return 1
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=() theirs=()
for ((r = 0; r < rounds; r++)); do
  start=$(now_ms)
  LOCALAPPDATA="$work/app-$r" NO_COLOR=1 "$nalvo" >"$work/nalvo-$r.out" 2>&1 &
  app=$!
  pids+=("$app")
  ours+=("$(time_to_paint "$start" --pid "$app" --name '^Nalvo$')")
  kill "$app"; wait "$app" 2>/dev/null || true

  # The peer's server runs before its clock starts: only the browser's own launch is timed.
  LOCALAPPDATA="$work/server-$r" NO_COLOR=1 "$nalvo" --headless >"$work/server-$r.out" 2>&1 &
  server=$!
  pids+=("$server")
  until grep -q "serving Nalvo at" "$work/server-$r.out" 2>/dev/null; do sleep 0.02; done
  address=$(sed -nE 's|.*serving Nalvo at (http://[^ ]+).*|\1|p' "$work/server-$r.out")
  start=$(now_ms)
  chromium --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/chromium-$r" \
    --window-size=1280,800 --app="$address" >"$work/chromium-$r.log" 2>&1 &
  browser=$!
  pids+=("$browser")
  theirs+=("$(time_to_paint "$start" --class chromium)")
  kill "$browser" "$server"; wait "$browser" "$server" 2>/dev/null || true
done
echo "window $(printf '%s\n' "${ours[@]}" | median) chromium $(printf '%s\n' "${theirs[@]}" | median)"
