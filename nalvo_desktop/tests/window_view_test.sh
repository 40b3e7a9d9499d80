#!/usr/bin/env bash
# Runs the in-process window tests on a virtual X display with a window manager,
# which fullscreen requests need. Given the built web interface, the catalogue
# window test also runs, against a fake catalogue site on loopback, and keeps
# its snapshot in the artifact folder.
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
site_out=$(mktemp)
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$site_out"
}
trap cleanup EXIT

if [[ -n $web_dist ]]; then
  web=$(realpath "$here/../../portun/web")
  node "$web/browser-tests/support/fakeSite.js" "$(realpath "$web_dist")" >"$site_out" 2>&1 &
  pids+=($!)
  deadline=$((SECONDS + 30))
  until grep -q '^fake site at ' "$site_out"; do
    ((SECONDS < deadline)) || { echo "FAIL: the fake catalogue site did not start" >&2; cat "$site_out" >&2; exit 1; }
    sleep 0.1
  done
  NALVO_CATALOGUE_SITE=$(sed -n 's/^fake site at //p' "$site_out")
  export NALVO_CATALOGUE_SITE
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
