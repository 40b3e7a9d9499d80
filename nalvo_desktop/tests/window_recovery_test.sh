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
source "$here/window_session.sh"

start_window_manager
start_nalvo_window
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

# What the server reads, to see each load of "/" arrive and whether it
# carries the secret's cookie.
trace_server_reads "$work/reads.txt" 4096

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
    # A picture taken mid-repaint may be bare; only a light one is the refusal.
    import -window "$win" "$work/shot.png" 2>/dev/null || continue
    dark || fail "the window shows a light page after $1: the launch secret was refused"
  done
  if tail -n +"$((read_mark + 1))" "$work/reads.txt" | grep 'GET / HTTP/1\.1' | grep -qv 'nalvo_'; then
    fail "after $1 the window loaded the page without the launch secret"
  fi
  echo "ok: the page shows again after $1"
}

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
