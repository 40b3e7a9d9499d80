#!/usr/bin/env bash
# The whole program with its window, on a virtual X display with a window manager:
# the window opens titled "Nalvo" and shows the catalogue page, Ctrl+R makes the
# server see another GET "/", F11 toggles fullscreen, a second start brings the
# window forward, and closing the window ends the process with exit code 0.
# No signal is shared with WebKit.
#
# usage: window_test.sh <path to nalvo>
set -euo pipefail

nalvo=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

if [[ ${2:-} != --on-display ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash "$here/window_test.sh" "$nalvo" --on-display
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/nalvo.out "$work"/nalvo.err; do
    [[ -f $f ]] && { echo "--- $(basename "$f")" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# wait_for <seconds> <description> <command...>: polls until the command succeeds.
wait_for() {
  local limit=$1 what=$2; shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.2
  done
}

# A window manager answers fullscreen and close requests the way a desktop does.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { wmctrl -m >/dev/null 2>&1; }
wait_for 30 "the window manager" wm_ready

LOCALAPPDATA="$work/appdata" NO_COLOR=1 "$nalvo" >"$work/nalvo.out" 2>"$work/nalvo.err" &
app=$!
pids+=("$app")

window_id() { xdotool search --pid "$app" --onlyvisible --name '^Nalvo$' 2>/dev/null | head -n 1; }
has_window() { [[ -n $(window_id) ]]; }
wait_for 90 'a visible window titled "Nalvo"' has_window
win=$(window_id)

# The page has painted when the window holds more than the web view's plain
# background: text and images give many distinct colours.
painted() {
  import -window "$win" "$work/shot.png" 2>/dev/null || return 1
  local colours
  colours=$(identify -format '%k' "$work/shot.png" 2>/dev/null) || return 1
  ((colours > 32))
}
wait_for 90 "the catalogue page to paint" painted
# The catalogue is dark; a refusal (no launch secret) is black text on white.
dark() { (($(convert "$work/shot.png" -colorspace Gray -format '%[fx:int(100*mean)]' info:) < 50)); }
dark || fail "the window shows a light page, not the catalogue: was the launch secret refused?"
grep -q '^.*serving Nalvo at http://127\.0\.0\.1:[0-9]*/' "$work/nalvo.out" || fail "no serving line"

# Ctrl+R: count the requests for "/" that reach the server from here on, by
# watching what the server's threads read from their sockets.
strace -f -qq -p "$app" -e trace=read,recvfrom,recvmsg -s 64 -o "$work/reads.txt" 2>"$work/strace.err" &
tracer=$!
pids+=("$tracer")
all_traced() {
  local task
  for task in /proc/"$app"/task/*; do
    grep -q '^TracerPid:[[:space:]]*[1-9]' "$task/status" 2>/dev/null || return 1
  done
}
wait_for 30 "the server's threads to be traced" all_traced

activate() { xdotool windowactivate --sync "$win" >/dev/null 2>&1; }
wait_for 30 "the window to take the focus" activate
xdotool key --clearmodifiers ctrl+r
root_requested() { grep -q 'GET / HTTP/1\.1' "$work/reads.txt" 2>/dev/null; }
wait_for 60 'a second GET "/" after Ctrl+R' root_requested
kill "$tracer"
wait "$tracer" 2>/dev/null || true

# F11 toggles the window in and out of fullscreen.
fullscreen() { xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }
windowed() { ! fullscreen; }
wait_for 30 "the window to take the focus" activate
xdotool key F11
wait_for 30 "fullscreen after F11" fullscreen
xdotool key F11
wait_for 30 "the window to leave fullscreen after a second F11" windowed

# Starting Nalvo again on the same data folder brings the running window back
# from the taskbar, and the second start ends, saying so without an address.
xdotool windowminimize --sync "$win"
hidden() { xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN; }
shown() { ! hidden; }
wait_for 30 "the window to be minimised" hidden
second=0
LOCALAPPDATA="$work/appdata" NO_COLOR=1 "$nalvo" >"$work/second.out" 2>&1 || second=$?
((second == 0)) || fail "the second start ended with $second: $(cat "$work/second.out")"
grep -q "Nalvo already runs on this data folder (pid $app); its window comes to the front" "$work/second.out" \
  || fail "the second start said: $(cat "$work/second.out")"
! grep -q "http://" "$work/second.out" || fail "the second start named an address: $(cat "$work/second.out")"
wait_for 30 "the window to come back at the second start" shown
grep -q "window shown at a second start's request" "$work/nalvo.out" || fail "the running one did not log the hand-over"

# Closing the window ends the process, with exit code 0.
wmctrl -i -c "$win"
ended() { ! kill -0 "$app" 2>/dev/null; }
wait_for 30 "the process to end after the window closed" ended
status=0
wait "$app" || status=$?
((status == 0)) || fail "exit code $status after closing the window"
# The show-window signal is none that WebKit's JavaScript engine takes for
# itself: it never had to replace a handler of ours, nor we one of its.
if grep -h "Overriding existing handler" "$work/nalvo.out" "$work/nalvo.err"; then
  fail "WebKit and the window share a signal"
fi
# The web view's profile (local storage, cookies, caches) lives in the data folder.
[[ -d $work/appdata/Nalvo/webview ]] || fail "no web view profile in the data folder"
# Its local storage and cookies are the user's alone, as is all the rest.
open_to_others=$(find "$work/appdata/Nalvo" \( \( -type d ! -perm 0700 \) -o \( -type f -perm /077 \) \) -printf '%m %P\n')
[[ -z $open_to_others ]] || fail "open to other users: $open_to_others"
[[ -n $(find "$work/appdata/Nalvo/webview" -type f) ]] || fail "the web view stored nothing"
echo "window test passed"
