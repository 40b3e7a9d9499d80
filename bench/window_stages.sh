#!/usr/bin/env bash
# Where the window's launch spends its time, seen from outside the program
# (no logging inside it): each round starts Nalvo on a fresh data folder on a
# virtual display with a window manager, in a D-Bus session as on a desktop,
# and notes when each step first shows. Prints, per step, the median
# milliseconds from launch over the rounds and how many rounds saw it.
#
#   serving          the "serving Nalvo at" line is written
#   toolkit mapped   the web view's library is in the process's memory
#   network process  the web view's network process is started
#   web process 1    the first page process is started
#   web process 2    a second page process: the page's answer asks for an
#                    isolated process (its cross-origin headers), so the
#                    first one is left and the load goes on in a new one
#   window visible   a visible window titled "Nalvo"
#   painted          that window holds the catalogue (as window_launch.sh)
#
# usage: window_stages.sh <path to nalvo> [rounds]
set -euo pipefail

nalvo=$(realpath "$1")
rounds=${2:-5}
here=$(dirname "$(realpath "$0")")
if [[ ${3:-} != --on-display ]]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    bash "$here/window_stages.sh" "$nalvo" "$rounds" --on-display
fi

# shellcheck source=bench/window_display.sh
source "$here/window_display.sh"

# Appends "<step>\t<ms>" to the round's file the first time a step shows.
note() { # file, start-ms, step
  grep -q "^$3	" "$1" 2>/dev/null || printf '%s\t%s\n' "$3" $(($(now_ms) - $2)) >>"$1"
}

# Watches the process and its children on its own, so that the slow window
# captures of the paint check do not blur the other steps.
watch_process() { # pid, start-ms, file
  local app=$1 start=$2 file=$3 web=0 serving=0 mapped=0 child name
  declare -A seen=()
  # Each check stops once its step is seen, and the pace is modest: the
  # watcher must not take the processor from what it watches.
  while kill -0 "$app" 2>/dev/null; do
    if ((!serving)) && grep -q 'serving Nalvo at' "$work/out" 2>/dev/null; then
      serving=1; note "$file" "$start" serving
    fi
    if ((!mapped)) && grep -q 'libwebkit2gtk' "/proc/$app/maps" 2>/dev/null; then
      mapped=1; note "$file" "$start" "toolkit mapped"
    fi
    # The files hold the children's ids separated by spaces.
    # shellcheck disable=SC2013
    for child in $(cat /proc/"$app"/task/*/children 2>/dev/null); do
      [[ -z ${seen[$child]:-} ]] || continue
      seen[$child]=1
      name=$(tr '\0' '\n' <"/proc/$child/cmdline" 2>/dev/null | head -n 1)
      case $name in
        *WebKitNetworkProcess) note "$file" "$start" "network process" ;;
        *WebKitWebProcess) web=$((web + 1)); note "$file" "$start" "web process $web" ;;
      esac
    done
    ((web >= 2)) && break
    sleep 0.02
  done
}

for ((r = 0; r < rounds; r++)); do
  file="$work/round-$r"
  : >"$file"
  start=$(now_ms)
  LOCALAPPDATA="$work/app-$r" NO_COLOR=1 "$nalvo" >"$work/out" 2>&1 &
  app=$!
  pids+=("$app")
  watch_process "$app" "$start" "$file" &
  watcher=$!
  win=""
  for _ in $(seq 1500); do
    if [[ -z $win ]]; then
      win=$(xdotool search --onlyvisible --pid "$app" --name '^Nalvo$' 2>/dev/null | head -n 1 || true)
      [[ -n $win ]] && note "$file" "$start" "window visible"
    fi
    if [[ -n $win ]] && painted "$win"; then note "$file" "$start" painted; break; fi
    sleep 0.01
  done
  kill "$app"; wait "$app" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
done

steps=("serving" "toolkit mapped" "network process" "web process 1" "web process 2" "window visible" "painted")
for step in "${steps[@]}"; do
  values=$(cat "$work"/round-* | awk -F '\t' -v s="$step" '$1 == s { print $2 }' | sort -n)
  count=$(grep -c . <<<"$values" || true)
  median=$(awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }' <<<"$values")
  printf '%-16s %6s ms  (%d of %d rounds)\n' "$step" "$median" "$count" "$rounds"
done
