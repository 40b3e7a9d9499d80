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
source "$here/window_session.sh"

start_window_manager
start_nalvo_window
wait_for 90 "the catalogue page to paint" painted
dark || fail "the window shows a light page, not the catalogue: was the launch secret refused?"
grep -q '^.*serving Nalvo at http://127\.0\.0\.1:[0-9]*/' "$work/nalvo.out" || fail "no serving line"

# Ctrl+R: count the requests for "/" that reach the server from here on, by
# watching what the server's threads read from their sockets.
trace_server_reads "$work/reads.txt" 64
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
