# Shared by the whole-program window tests, sourced after `work` (a fresh
# folder) and `nalvo` are set: failing with the program's output, polling,
# the window manager, the program's window, what the window shows, and what
# the server reads.

pids=()
cleanup() {
  # The tracer goes first, and is waited for: a signal that reaches a traced
  # process while its tracer ends can be lost, and the program would live on.
  if [[ -n ${tracer:-} ]]; then kill "$tracer" 2>/dev/null || true; wait "$tracer" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # NALVO_WINDOW_KEEP=<folder> keeps the logs, the reads and the last picture.
  if [[ -n ${NALVO_WINDOW_KEEP:-} ]]; then mkdir -p "$NALVO_WINDOW_KEEP" && cp -r "$work"/. "$NALVO_WINDOW_KEEP"/; fi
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
start_window_manager() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wm_ready() { wmctrl -m >/dev/null 2>&1; }
  wait_for 30 "the window manager" wm_ready
}

# Starts the program with its window on a new data folder: its process in
# `app`, its window in `win`.
start_nalvo_window() {
  LOCALAPPDATA="$work/appdata" NO_COLOR=1 "$nalvo" >"$work/nalvo.out" 2>"$work/nalvo.err" &
  app=$!
  pids+=("$app")
  wait_for 90 'a visible window titled "Nalvo"' has_window
  win=$(window_id)
}
window_id() { xdotool search --pid "$app" --onlyvisible --name '^Nalvo$' 2>/dev/null | head -n 1; }
has_window() { [[ -n $(window_id) ]]; }
activate() { xdotool windowactivate --sync "$win" >/dev/null 2>&1; }

# The page has painted when the window holds more than the web view's plain
# background: text and images give many distinct colours.
painted() {
  import -window "$win" "$work/shot.png" 2>/dev/null || return 1
  local colours
  colours=$(identify -format '%k' "$work/shot.png" 2>/dev/null) || return 1
  ((colours > 32))
}
# Of the last picture: the catalogue is dark; a refusal (no launch secret) is
# black text on white.
dark() { (($(convert "$work/shot.png" -colorspace Gray -format '%[fx:int(100*mean)]' info:) < 50)); }

# Writes what the server's threads read from their sockets to `file`, `size`
# bytes of each read. Each thread is traced, not the WebKit processes the
# window starts later: traced, those were too slow to come up.
trace_server_reads() { # file, size
  local threads=() task
  for task in /proc/"$app"/task/*; do threads+=(-p "${task##*/}"); done
  strace -qq "${threads[@]}" -e trace=read,recvfrom,recvmsg -s "$2" -o "$1" 2>"$work/strace.err" &
  tracer=$!
  pids+=("$tracer")
  wait_for 30 "the server's threads to be traced" all_traced
}
all_traced() {
  local task
  for task in /proc/"$app"/task/*; do
    grep -q '^TracerPid:[[:space:]]*[1-9]' "$task/status" 2>/dev/null || return 1
  done
}
