#!/usr/bin/env bash
# Runs the in-process window tests on a virtual X display with a window manager,
# which fullscreen requests need. Given the built web interface, the catalogue
# and player window tests also run, against a fake catalogue site and (with
# NALVO_TESTBED naming the built nalvo_testbed) the pages in front of the real
# stream engine on loopback, and keep their snapshots in the artifact folder.
#
# usage: window_view_test.sh <path to nalvo_desktop_window_tests> [<web build folder> <artifact folder>]
set -euo pipefail

tests=$(realpath "$1")
web_dist=${2:-}
artifacts=${3:-}
here=$(dirname "$(realpath "$0")")

if [[ ${4:-} != --on-display ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    bash "$here/window_view_test.sh" "$tests" "$web_dist" "$artifacts" --on-display
fi

pids=()
outputs=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "${outputs[@]}"
}
trap cleanup EXIT

# Starts `node <script> <web build>` and sets `site_origin` to the origin it
# announces after `<announcement> at ` (not printed: a command substitution
# would run it in a subshell and lose the process for the clean-up).
start_site() {
  local script=$1 announcement=$2 out
  out=$(mktemp)
  outputs+=("$out")
  node "$web/browser-tests/support/$script" "$(realpath "$web_dist")" >"$out" 2>&1 &
  pids+=($!)
  local deadline=$((SECONDS + 30))
  until grep -q "^$announcement at " "$out"; do
    ((SECONDS < deadline)) || { echo "FAIL: the $announcement did not start" >&2; cat "$out" >&2; exit 1; }
    sleep 0.1
  done
  site_origin=$(sed -n "s/^$announcement at //p" "$out")
}

if [[ -n $web_dist ]]; then
  web=$(realpath "$here/../../portun/web")
  start_site fakeSite.js "fake site"
  NALVO_CATALOGUE_SITE=$site_origin
  export NALVO_CATALOGUE_SITE
  # The player plays through the real engine, the testbed named by NALVO_TESTBED.
  if [[ -n ${NALVO_TESTBED:-} ]]; then
    start_site fakeStreamSite.js "fake stream site"
    NALVO_PLAYER_SITE=$site_origin
    export NALVO_PLAYER_SITE
  fi
  if [[ -n $artifacts ]]; then export NALVO_TEST_ARTIFACTS=$artifacts; fi
fi

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
deadline=$((SECONDS + 30))
until wmctrl -m >/dev/null 2>&1; do
  ((SECONDS < deadline)) || { echo "FAIL: the window manager did not start" >&2; exit 1; }
  sleep 0.2
done

NALVO_WINDOW_TESTS=1 "$tests"
