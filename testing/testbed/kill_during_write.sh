#!/usr/bin/env bash
# A testbed killed with SIGKILL while it writes segment cache files leaves
# nothing that is ever served truncated.
#
#   kill_during_write.sh <nalvo_testbed> [rounds (default 3)] [media folder]
#
# Each round starts the testbed on one data folder with a slow origin, asks
# for segments, and once cache files are being written (".tmp" files in the
# data folder's cache/stream) kills it with SIGKILL: at once in the first
# round, then later in each round, so kills land before a file has bytes, while
# the writer flushes and around the renames. It then
# restarts the testbed on the same data folder with a normal origin and asks
# for every segment of the media playlist: each must answer 200 with bytes
# equal to the origin's file, whether it comes from disk, memory or upstream;
# the temporary files of the killed run must never reach an entry's name.
# Rounds build on each other's data folder, each writing a window of
# segments not yet cached, so later rounds also serve from disk. The media folder, when given, is reused (made there when empty).
#
# Exit status 0 when every round holds, 1 otherwise (the reason on stderr);
# prints "kill during write ok (<n> rounds)" on success.
set -euo pipefail
testbed=$1
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
media=${3:-$work/media}
data=$work/data
cache=$data/cache/stream
window=12
repeats=4
segments=$((window * rounds + 2))
# shellcheck source=testing/testbed/testbed_lib.sh
source "$here/testbed_lib.sh"
cleanup() { stop_testbed; rm -rf "$work"; }
trap cleanup EXIT
touch "$work/earlier"

fail() {
  echo "FAILED: $*" >&2
  [[ -f $work/log ]] && { echo "--- testbed log" >&2; cat "$work/log" >&2; }
  exit 1
}

start() { # extra options...
  start_testbed "$testbed" "$work/log" --media "$media" --data "$data" --segments "$segments" "$@" ||
    fail "the testbed did not start"
  variant_resources "$work/resources" || fail "no media playlist"
}

# The first temporary file that an earlier round did not leave, or nothing.
writing_now() {
  find "$cache" -maxdepth 1 -name '*.tmp' -printf '%f\n' 2>/dev/null | grep -vxFf "$work/earlier" | head -n1
}

kill_while_writing() { # first resource, delay after the first temporary file shows

  # Segments larger than the writer's buffer, in 16 KiB pieces every 100 ms:
  # one takes over two seconds to arrive and reaches the disk in parts, its
  # temporary file there for over half a second even when the warm-up began
  # it before the requests and a loaded machine polls late.
  start --slow-segments 100 --big-segments "$repeats"
  local address
  while read -r address; do
    curl --silent --max-time 30 --noproxy '*' -o /dev/null "$base$address" &
  done < <(sed -n "$(($1 + 1)),$(($1 + window))p" "$work/resources")
  for _ in $(seq 1 400); do
    [[ -n $(writing_now) ]] && break
    sleep 0.025
  done
  [[ -n $(writing_now) ]] || fail "no cache file was being written"
  sleep "$2"
  kill -9 "$testbed_pid"
  wait "$testbed_pid" 2>/dev/null || true
  testbed_pid=""
  # The clients see their connections end; let them go.
  wait
  find "$cache" -maxdepth 1 -name '*.tmp' -printf '%f %s\n' | sort >"$work/left"
  new_left=$(cut -d' ' -f1 "$work/left" | grep -cvxFf "$work/earlier" || true)
  cut -d' ' -f1 "$work/left" >>"$work/earlier"
}

# What the origin serves for a resource: its made file, $repeats times over.
expected_bytes() { # resource index
  local made
  made=$(find "$media/stream_0" -name 'seg*.ts' | wc -l)
  for _ in $(seq 1 "$repeats"); do cat "$media/stream_0/seg$(($1 % made)).ts"; done
}

check_segments() { # count: resources 0 to count - 1
  start --big-segments "$repeats"
  local k=0 address got
  while read -r address; do
    got=$(curl --silent --show-error --max-time 60 --noproxy '*' -o "$work/got" \
      -w '%{http_code} %header{x-cache}' "$base$address")
    [[ $got =~ ^200\ (DISK|MISS|HIT|COALESCED)$ ]] || fail "segment $k answered '$got' after the kill"
    cmp -s "$work/got" <(expected_bytes $k) || fail "segment $k ($got) differs from the origin's file after the kill"
    k=$((k + 1))
  done < <(head -n "$1" "$work/resources")
  [[ $k == "$1" ]] || fail "checked $k segments of $1"
  # A killed writer's file keeps its temporary name: never renamed into an
  # entry, never grown by the new run.
  local name size
  while read -r name size; do
    [[ ! -e $cache/$name || $(stat -c %s "$cache/$name") == "$size" ]] ||
      fail "the temporary file $name changed after the kill"
  done <"$work/left"
  stop_testbed
}

for round in $(seq 1 "$rounds"); do
  delay=$(awk -v r="$round" 'BEGIN { printf "%.2f", ((r - 1) * 0.45) % 1.8 }')
  kill_while_writing $(((round - 1) * window)) "$delay"
  entries=$(find "$cache" -maxdepth 1 -name '*.bin' | wc -l)
  check_segments $((round * window))
  echo "round $round: killed ${delay}s into the writes; $new_left new temporary file(s)," \
    "$(wc -l <"$work/left") in all ($(awk '$2 > 0' "$work/left" | wc -l) with bytes), and $entries entry file(s) on disk; every segment whole afterwards"
done
echo "kill during write ok ($rounds rounds)"
