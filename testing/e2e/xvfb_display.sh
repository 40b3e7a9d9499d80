# Sourced by the window tests: starts Xvfb on a display of its own.
#
# A display number chosen from the lock files alone can be taken by another
# run starting at the same moment, and two runs on one display see each
# other's windows. Xvfb's own lock decides instead: a display counts as ours
# only once its lock names our server; a server that lost the race is ended
# and the next number tried.
#
#   start_xvfb <geometry> <log> [command prefix...]
#   sets xvfb_display (":N") and xvfb_pid; returns 1 when no display was had
start_xvfb() {
  local geometry=$1 log=$2 n pid owner
  shift 2
  for ((n = 150; n < 400; n++)); do
    [[ -e /tmp/.X$n-lock ]] && continue
    "$@" Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      owner=$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock" || true)
      if [[ $owner == "$pid" && -S /tmp/.X11-unix/X$n ]]; then
        xvfb_display=:$n xvfb_pid=$pid
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  return 1
}
