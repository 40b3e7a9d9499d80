# shellcheck shell=bash
# Sourced by the window benches once they run on their virtual display: a
# scratch folder, processes ended on exit, a window manager (it answers the
# window's placement as a desktop's does), and the paint check.

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
until wmctrl -m >/dev/null 2>&1; do sleep 0.05; done

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Painted: the window holds more than a plain background (text and images
# give many distinct colours), as the window test judges it.
painted() { # window id
  import -window "$1" "$work/shot.png" 2>/dev/null || return 1
  local colours
  colours=$(identify -format '%k' "$work/shot.png" 2>/dev/null) || return 1
  ((colours > 32))
}
