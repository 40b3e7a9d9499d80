#!/usr/bin/env bash
# The window keeps its launch secret through WebKit's failures: after the
# page's process crashes, after it stops answering and is ended, and after the
# network process dies (which forgets every session cookie) and F5 is pressed,
# the window loads its page again with the secret and shows it, never the
# server's refusal.
#
# usage: window_recovery_test.sh <path to nalvo>
set -euo pipefail

nalvo=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

if [[ ${2:-} != --on-display ]]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$here/window_recovery_test.sh" "$nalvo" --on-display
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n ${NALVO_WINDOW_KEEP:-} ]]; then cp -r "$work"/. "$NALVO_WINDOW_KEEP"/; fi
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

wait_for() { # seconds, description, command...
  local limit=$1 what=$2; shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.2
  done
}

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

shoot() { import -window "$win" "$work/shot.png" 2>/dev/null; }
# Text and images give many distinct colours; the bare web view has one.
painted() {
  shoot || return 1
  (($(identify -format '%k' "$work/shot.png" 2>/dev/null || echo 0) > 32))
}
# The catalogue is dark; the server's refusal is black text on white.
dark() { (($(convert "$work/shot.png" -colorspace Gray -format '%[fx:int(100*mean)]' info:) < 50)); }
shows_the_page() { painted && dark; }
wait_for 90 "the catalogue" shows_the_page

# WebKit's helper processes are the program's descendants (directly, or
# below a sandbox launcher), named by their executable.
helper_of() { # name prefix as ps shows it (15 characters at most)
  local pid
  for pid in $(pgrep -x "$1"); do
    local up=$pid
    while ((up > 1)); do
      if ((up == app)); then echo "$pid"; return 0; fi
      up=$(ps -o ppid= -p "$up" 2>/dev/null | tr -d ' ') || break
      [[ -n $up ]] || break
    done
  done
  return 1
}
page_process() { helper_of WebKitWebProces; }
network_process() { helper_of WebKitNetworkPr; }

# What the server reads from its sockets, to see each load of "/" arrive and
# whether it carries the secret's cookie.
# Each of its threads is traced, but not the WebKit processes it starts
# again: traced, those were too slow to come up.
threads=()
for task in /proc/"$app"/task/*; do threads+=(-p "${task##*/}"); done
strace -qq "${threads[@]}" -e trace=read,recvfrom,recvmsg -s 4096 -o "$work/reads.txt" 2>"$work/strace.err" &
pids+=($!)
all_traced() {
  local task
  for task in /proc/"$app"/task/*; do
    grep -q '^TracerPid:[[:space:]]*[1-9]' "$task/status" 2>/dev/null || return 1
  done
}
wait_for 30 "the server's threads to be traced" all_traced

read_mark=0
mark_reads() { read_mark=$(wc -l <"$work/reads.txt"); }
root_loaded_again() { tail -n +"$((read_mark + 1))" "$work/reads.txt" | grep -q 'GET / HTTP/1\.1'; }
# After the reload reached the server, the window shows the page and goes on
# showing it: a refusal would show as a light page and stay.
expect_the_page_again() { # what happened
  wait_for 120 "the page to load again after $1" root_loaded_again
  wait_for 60 "the page to show again after $1" shows_the_page
  local i
  for i in 1 2 3 4 5 6; do
    sleep 0.5
    shoot && dark || fail "the window shows a light page after $1: the launch secret was refused"
  done
  if tail -n +"$((read_mark + 1))" "$work/reads.txt" | grep 'GET / HTTP/1\.1' | grep -qv 'nalvo_'; then
    fail "after $1 the window loaded the page without the launch secret"
  fi
  echo "ok: the page shows again after $1"
}

activate() { xdotool windowactivate --sync "$win" >/dev/null 2>&1; }

# 1. The page's process crashes.
crashed=$(page_process) || fail "no page process found"
mark_reads
kill -ABRT "$crashed"
expect_the_page_again "the page's process crashed"

# 2. The page's process stops answering: the shell ends it and loads the page again.
stuck=$(page_process) || fail "no page process found after the crash"
pids+=("$stuck")
mark_reads
kill -STOP "$stuck"
# WebKit notices a page that does not answer when it next asks it something:
# the user's clicks and keys.
wait_for 30 "the window to take the focus" activate
xdotool mousemove --window "$win" 200 200 click 1 key Down
expect_the_page_again "the page's process stopped answering"
grep -q "the page's process stopped responding" "$work/nalvo.out" || fail "the shell did not see the stuck page"

# 3. The network process dies, forgetting the session's cookies; then F5.
network=$(network_process) || fail "no network process found"
kill -KILL "$network"
gone() { ! kill -0 "$network" 2>/dev/null; }
wait_for 30 "the network process to end" gone
mark_reads
wait_for 30 "the window to take the focus" activate
xdotool key F5
expect_the_page_again "the network process died and F5 was pressed"

# 4. The same, twice more in a row: each F5 after a lost network process.
for round in 1 2; do
  network=$(network_process) || fail "no network process found (round $round)"
  kill -KILL "$network"
  wait_for 30 "the network process to end" gone
  mark_reads
  wait_for 30 "the window to take the focus" activate
  xdotool key F5
  expect_the_page_again "the network process died again and F5 was pressed (round $round)"
done

echo "window recovery test passed"
