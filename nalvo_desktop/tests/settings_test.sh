#!/usr/bin/env bash
# The start-up settings, each on the real binary with its output going where a
# user's would: the serving line under any log filter, a log filter that does
# not read, colour only on a terminal, an empty LOCALAPPDATA, a relative
# XDG_DATA_HOME and the floor of the upstream permits.
set -uo pipefail
nalvo=$(realpath "$1")
work=$(realpath "$(mktemp -d)")
pid=
cleanup() { [[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# Starts the binary headless in a data folder of its own, with the `env`
# arguments given, its standard output through a pipe into $work/NAME.out,
# and waits for the serving line. `stop` ends it and its reader.
start() { # name, env arguments...
  local name=$1; shift
  mkfifo "$work/$name.pipe"
  cat "$work/$name.pipe" >"$work/$name.out" &
  reader=$!
  LOCALAPPDATA="$work/$name" env "$@" "$nalvo" --headless >"$work/$name.pipe" 2>"$work/$name.err" &
  pid=$!
  for _ in $(seq 100); do grep -qs "serving Nalvo at" "$work/$name.out" && break; sleep 0.1; done
}
stop() {
  kill "$pid"; wait "$pid" 2>/dev/null; pid=
  wait "$reader"
}
serving_lines() { grep -c 'nalvo_desktop: serving Nalvo at http://127\.0\.0\.1:[0-9]*/open?secret=[0-9a-f]*$' "$work/$1.out"; }
escape=$'\e'

# The address is on the serving line only: no filter hides it, and it is
# written once whatever the filter shows.
for filter in default nalvo_desktop=warn off velto=info; do
  if [[ $filter == default ]]; then start "$filter" -u NALVO_LOG; else start "$filter" NALVO_LOG=$filter; fi
  stop
  check "NALVO_LOG=$filter: the serving line once" test "$(serving_lines "$filter")" = 1
done
check "nalvo_desktop=warn hides the other info lines" test "$(grep -c ' info ' "$work/nalvo_desktop=warn.out")" = 1
check "off writes the serving line alone" test "$(wc -l <"$work/off.out")" = 1

# A filter that does not read is named in one warning, with the default that
# applies instead; the default then shows the host's lines and hides the engine's.
start unreadable NALVO_LOG='velto=info,portun=loud'
stop
warning=$(grep 'NALVO_LOG' "$work/unreadable.out")
check "an unreadable filter gives one warning" test "$(grep -c 'NALVO_LOG' "$work/unreadable.out")" = 1
check "the warning says what is wrong" \
  grep -q ' warning nalvo_desktop: NALVO_LOG is not a log filter: "loud" is not a level (trace, debug, info, warn, error, off); the default applies ' <<<"$warning"
check "the warning names the value" grep -q 'value="velto=info,portun=loud"' <<<"$warning"
check "the warning names the default" grep -q 'default=nalvo_desktop=info,portun=info,' <<<"$warning"
check "the default applies: the serving line" test "$(serving_lines unreadable)" = 1
check "the default applies: no engine lines" bash -c "! grep -q 'velto::tuning' '$work/unreadable.out'"
# An empty value is no filter at all: the default, without a word.
start empty_filter NALVO_LOG=
stop
check "an empty NALVO_LOG is the default, unsaid" bash -c "! grep -q 'NALVO_LOG' '$work/empty_filter.out'"
check "an empty NALVO_LOG: the serving line" test "$(serving_lines empty_filter)" = 1

# Colour only on a terminal: none into a pipe, even on a terminal type that has it.
start pipe -u NO_COLOR TERM=xterm-256color
stop
check "no colour codes into a pipe" bash -c "! grep -q '$escape' '$work/pipe.out'"
check "the serving line into a pipe" test "$(serving_lines pipe)" = 1
if command -v script >/dev/null; then
  # On a terminal (a pseudo-terminal made by `script`): colour, unless NO_COLOR.
  on_terminal() { # name, env arguments...
    local name=$1; shift
    local command
    command="echo \$\$ >'$work/$name.pid'; export LOCALAPPDATA='$work/$name'; exec env $* '$nalvo' --headless"
    SHELL=/bin/sh script -qfec "$command" /dev/null >"$work/$name.out" 2>&1 &
    local terminal=$!
    for _ in $(seq 100); do grep -qs "serving Nalvo at" "$work/$name.out" && break; sleep 0.1; done
    kill "$(cat "$work/$name.pid")"
    wait "$terminal" 2>/dev/null
  }
  on_terminal terminal -u NO_COLOR TERM=xterm-256color
  check "colour on a terminal" grep -q "$escape\[" "$work/terminal.out"
  check "the serving line on a terminal" grep -q "serving Nalvo at http://127.0.0.1:" "$work/terminal.out"
  on_terminal terminal_no_color NO_COLOR=1 TERM=xterm-256color
  check "NO_COLOR: no colour on a terminal" bash -c "! grep -q '$escape' '$work/terminal_no_color.out'"
  check "NO_COLOR: the serving line" grep -q "serving Nalvo at http://127.0.0.1:" "$work/terminal_no_color.out"
  on_terminal dumb -u NO_COLOR TERM=dumb
  check "TERM=dumb: no colour on a terminal" bash -c "! grep -q '$escape' '$work/dumb.out'"
else
  echo "skipped: no \`script\` to make a terminal"
fi

# An empty LOCALAPPDATA counts as unset: the data folder is the next choice,
# never a Nalvo folder in wherever the program was started.
mkdir -p "$work/start_folder"
cd "$work/start_folder" || exit 1
start empty_appdata LOCALAPPDATA= XDG_DATA_HOME="$work/xdg"
check "empty LOCALAPPDATA: the data folder is under XDG_DATA_HOME" \
  test "$(readlink "/proc/$pid/cwd")" = "$work/xdg/Nalvo"
stop
check "empty LOCALAPPDATA: nothing in the start folder" test -z "$(ls -A "$work/start_folder")"
# A relative XDG_DATA_HOME is passed over for the next choice, and named.
start relative_data_home -u LOCALAPPDATA XDG_DATA_HOME=data HOME="$work/home"
check "relative XDG_DATA_HOME: the data folder is in the home" \
  test "$(readlink "/proc/$pid/cwd")" = "$work/home/.local/share/Nalvo"
stop
check "relative XDG_DATA_HOME: nothing in the start folder" test -z "$(ls -A "$work/start_folder")"
check "relative XDG_DATA_HOME: one warning names it and the folder used" test "$(grep -c 'XDG_DATA_HOME' \
  "$work/relative_data_home.out")" = 1
check "relative XDG_DATA_HOME: what the warning says" grep -q " warning nalvo_desktop: XDG_DATA_HOME is not an \
absolute folder; it is passed over value=\"data\" data_folder=$work/home/.local/share/Nalvo$" "$work/relative_data_home.out"
cd "$work" || exit 1

# VELTO_STREAM_UPSTREAM_PERMITS is a ceiling that never goes below the
# processors per instance (2 at least, 8 at most): the transfers start at
# twice the processors, held to that ceiling. Four instances give each a
# quarter of the processors, which shows the floor of 2 on most machines.
for setting in "1 1" "3 1" "3 4"; do
  read -r permits instances <<<"$setting"
  name=permits_${permits}_$instances
  start "$name" NALVO_LOG=velto=info VELTO_STREAM_UPSTREAM_PERMITS=$permits VELTO_INSTANCES=$instances
  stop
  cores=$(sed -nE 's/.*velto::tuning: detected system: [0-9]+mb ram, ([0-9]+) cores,.*/\1/p' "$work/$name.out")
  started=$(sed -nE 's/.* ([0-9]+) stream permits,.*/\1/p' "$work/$name.out")
  floor=$((cores < 2 ? 2 : (cores > 8 ? 8 : cores)))
  ceiling=$((permits > floor ? permits : floor))
  want=$((2 * cores < ceiling ? 2 * cores : ceiling))
  check "$permits permits on $cores processors: $want to start with" test "$started" = "$want"
done

exit $((failures > 0))
