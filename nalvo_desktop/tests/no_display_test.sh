#!/usr/bin/env bash
# Without a display the program cannot open its window: it ends with exit code 1
# and an "Error: " line on standard error.
#
# usage: no_display_test.sh <path to nalvo>
set -euo pipefail

nalvo=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA="$work/appdata" NO_COLOR=1 \
  timeout 120 "$nalvo" >"$work/out" 2>"$work/err" || status=$?

if ((status != 1)); then
  echo "FAIL: exit code $status, expected 1" >&2
  cat "$work/err" >&2
  exit 1
fi
if ! grep -q '^Error: ' "$work/err"; then
  echo 'FAIL: no "Error: " line on standard error' >&2
  cat "$work/err" >&2
  exit 1
fi
echo "no-display test passed"
