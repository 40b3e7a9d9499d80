#!/usr/bin/env bash
# Segment delivery through nalvo_testbed, as a player meets it:
#   - a segment comes MISS, then HIT from memory, then DISK after the testbed
#     restarts on the same data folder, byte-equal to the origin's file each time;
#   - serving a segment fetches the next ones (prefetch);
#   - 100 concurrent requests for one uncached segment make one upstream request;
#   - byte ranges of a cached segment answer 206 or 416, from memory and from
#     disk; an uncached ranged request passes through to the origin.
#
#   segments_test.sh <path to nalvo_testbed>
set -euo pipefail
testbed=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
# shellcheck source=testing/testbed/testbed_lib.sh
source "$here/testbed_lib.sh"
cleanup() { stop_testbed; rm -rf "$work"; }
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- testbed log" >&2
  cat "$work"/log* >&2 2>/dev/null || true
  exit 1
}

# 40 segments in each media playlist; the client may have all its concurrent
# readers in flight at once, so that all of them can wait on one fill.
run=0
start() {
  run=$((run + 1))
  start_testbed "$testbed" "$work/log$run" --media "$work/media" --data "$work/data" \
    --origin-info "$work/info" --segments 40 --client-limits 1000 || fail "the testbed did not start"
  variant_resources "$work/resources" || fail "no media playlist"
  [[ $(wc -l <"$work/resources") == 40 ]] || fail "the media playlist lists $(wc -l <"$work/resources") resources"
}

made=""
resource() { sed -n "$(($1 + 1))p" "$work/resources"; }
made_file() { echo "$work/media/stream_0/seg$(($1 % made)).ts"; }
origin_target() { echo "/ep1/stream_0/seg$(($1 % made)).ts?copy=$1"; }

# GET resource k with extra curl arguments; the body goes to $work/got, and
# "status x-cache content-range" is printed.
fetch() { # k, curl args...
  local address
  address=$(resource "$1")
  shift
  curl --silent --show-error --max-time 60 --noproxy '*' -o "$work/got" \
    -w '%{http_code} %header{x-cache} %header{content-range}' "$@" "$base$address"
}

expect_whole() { # k, want x-cache (a pattern)
  local got
  got=$(fetch "$1")
  [[ $got =~ ^200\ ($2)\ $ ]] || fail "segment $1 answered '$got', want 200 $2"
  cmp -s "$work/got" "$(made_file "$1")" || fail "segment $1 ($2) differs from the origin's file"
}

control() { # path and query on the origin's control port
  curl --silent --show-error --max-time 10 --noproxy '*' "http://127.0.0.1:$control_port$1" >/dev/null
}

# The engine's count of requests that found a fill of their key running.
coalesced_count() {
  local metrics
  metrics=$(curl --silent --noproxy '*' "$base/stream/metrics")
  [[ $metrics =~ \"coalesced\":([0-9]+) ]] || fail "no coalesced count in the metrics: $metrics"
  echo "${BASH_REMATCH[1]}"
}

wait_for_origin() { # target, count
  for _ in $(seq 1 200); do
    [[ $(origin_requests "$1") == "$2" ]] && return 0
    sleep 0.05
  done
  fail "the origin saw $(origin_requests "$1") requests for $1, want $2"
}

# Each row: Range value, then the answer: "206 <start> <end>" (end "last" =
# the final byte) or "416".
range_cases() {
  local total=$1
  cat <<CASES
bytes=0-9|206 0 9
bytes=100-|206 100 last
bytes=-100|206 $((total - 100)) last
bytes=5-999999999|206 5 last
bytes=+2-+5|206 2 5
bytes=$((total - 1))-|206 $((total - 1)) last
bytes=$total-|416
bytes=9-5|416
bytes=0-1,4-5|416
bytes=-0|416
bytes= 0-9|416
items=0-9|416
bytes=-|416
CASES
}

check_ranges() { # k, x-cache
  local k=$1 cache=$2 file total value answer got first last
  file=$(made_file "$k")
  total=$(stat -c %s "$file")
  while IFS='|' read -r value answer; do
    got=$(fetch "$k" -H "Range: $value")
    if [[ $answer == 416 ]]; then
      [[ $got == "416 $cache bytes */$total" ]] || fail "Range '$value' ($cache) answered '$got', want 416"
      [[ ! -s $work/got ]] || fail "Range '$value' ($cache): a 416 with a body"
      continue
    fi
    read -r _ first last <<<"$answer"
    [[ $last == last ]] && last=$((total - 1))
    [[ $got == "206 $cache bytes $first-$last/$total" ]] ||
      fail "Range '$value' ($cache) answered '$got', want 206 bytes $first-$last/$total"
    cmp -s "$work/got" <(tail -c +"$((first + 1))" "$file" | head -c "$((last - first + 1))") ||
      fail "Range '$value' ($cache): wrong bytes"
  done < <(range_cases "$total")
}

start
made=$(find "$work/media/stream_0" -name 'seg*.ts' | wc -l)
[[ $made -ge 2 ]] || fail "the made episode has $made segments"

# MISS, then HIT from memory; one upstream request in all.
[[ $(origin_requests "$(origin_target 10)") == 0 ]] || fail "segment 10 was fetched before it was asked for"
expect_whole 10 MISS
wait_for_origin "$(origin_target 10)" 1
expect_whole 10 HIT
[[ $(origin_requests "$(origin_target 10)") == 1 ]] || fail "the HIT went upstream"

# Serving segment 10 fetches 11 and 12 (the prefetch depth is 2), not 13;
# asking for 11 then costs no second upstream request.
wait_for_origin "$(origin_target 11)" 1
wait_for_origin "$(origin_target 12)" 1
[[ $(origin_requests "$(origin_target 13)") == 0 ]] || fail "the prefetch went past depth 2"
expect_whole 11 'HIT|COALESCED'
[[ $(origin_requests "$(origin_target 11)") == 1 ]] || fail "a prefetched segment was fetched again"

# 100 concurrent readers of one uncached segment: one upstream request, one
# MISS, and everyone gets the whole segment. The origin holds the answer until
# all of them are waiting for the fill, however slowly they arrive.
k=30
[[ $(origin_requests "$(origin_target $k)") == 0 ]] || fail "segment $k was fetched before it was asked for"
address=$(resource $k)
control "/hold?target=$(origin_target $k)"
coalesced_before=$(coalesced_count)
mkdir "$work/many"
readers=()
for i in $(seq 1 100); do
  curl --silent --max-time 60 --noproxy '*' -o "$work/many/$i" -w '%{http_code} %header{x-cache}' \
    "$base$address" >"$work/many/$i.status" &
  readers+=($!)
done
gathered=""
for _ in $(seq 1 600); do
  if (($(coalesced_count) >= coalesced_before + 99)); then
    gathered=yes
    break
  fi
  sleep 0.05
done
[[ -n $gathered ]] || fail "the readers did not all wait for the fill: $(($(coalesced_count) - coalesced_before)) of 99"
control "/release?target=$(origin_target $k)"
wait "${readers[@]}"
[[ $(origin_requests "$(origin_target $k)") == 1 ]] ||
  fail "100 concurrent readers made $(origin_requests "$(origin_target $k)") upstream requests"
misses=0
coalesced_replies=0
for i in $(seq 1 100); do
  status=$(cat "$work/many/$i.status")
  # A reader that comes after the fill may meet the finished file on disk
  # before the memory entry is in place: still one upstream request.
  [[ $status =~ ^200\ (MISS|COALESCED|HIT|DISK)$ ]] || fail "reader $i got '$status'"
  [[ $status == "200 MISS" ]] && misses=$((misses + 1))
  [[ $status == "200 COALESCED" ]] && coalesced_replies=$((coalesced_replies + 1))
  cmp -s "$work/many/$i" "$(made_file $k)" || fail "reader $i ($status) got other bytes"
done
[[ $misses == 1 ]] || fail "$misses readers saw MISS, want 1"
[[ $coalesced_replies == 99 ]] || fail "$coalesced_replies readers saw COALESCED, want 99"

# Ranges of a segment cached in memory.
check_ranges 10 HIT

# A ranged request for an uncached segment goes to the origin as it is.
k=35
got=$(fetch $k -H 'Range: bytes=10-19')
[[ $got == "206 BYPASS bytes 10-19/$(stat -c %s "$(made_file $k)")" ]] || fail "uncached range answered '$got'"
cmp -s "$work/got" <(tail -c +11 "$(made_file $k)" | head -c 10) || fail "uncached range: wrong bytes"
got=$(fetch $k -H 'Range: bytes=99999999-')
[[ $got =~ ^416\ BYPASS ]] || fail "uncached range past the end answered '$got'"
[[ $(origin_requests "$(origin_target $k)") -ge 2 ]] || fail "the pass-through did not reach the origin"

# After a restart on the same data folder: DISK, the same bytes, no upstream
# request; and the ranges of a disk entry.
stop_testbed
start
expect_whole 10 DISK
[[ $(origin_requests "$(origin_target 10)") == 0 ]] || fail "a segment on disk went upstream"
check_ranges 10 DISK
# What passed through was never stored.
expect_whole $k 'MISS'

stop_testbed
echo "segments ok"
