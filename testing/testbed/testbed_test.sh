#!/usr/bin/env bash
# Starts nalvo_testbed, reads its port and asks it over plain HTTP what a
# player asks: the engine is up, the stream information for an anime and a
# movie request names the scripted provider, and the playlist chain leads to
# segment bytes that the second time come from the cache. A second run on
# the same episode with --unended-vod has the origin serve its media
# playlists as VOD without their end.
#
#   testbed_test.sh <path to nalvo_testbed>
set -euo pipefail
testbed=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
# shellcheck source=testing/testbed/testbed_lib.sh
source "$here/testbed_lib.sh"
pid=""
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  stop_testbed
  rm -rf "$work"
}
trap cleanup EXIT

"$testbed" --media "$work/media" >"$work/out" 2>"$work/err" &
pid=$!
port=""
# The port line comes once the episode is made and the engine listens.
for _ in $(seq 1 600); do
  port=$(head -n1 "$work/out" 2>/dev/null || true)
  [[ -n $port ]] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "nalvo_testbed ended before it printed its port:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  sleep 0.1
done
[[ $port =~ ^[0-9]+$ ]] || { echo "no port line (got '$port')" >&2; cat "$work/err" >&2; exit 1; }
base="http://127.0.0.1:$port"

fail() {
  echo "FAILED: $*" >&2
  echo "--- testbed log" >&2
  cat "$work/err" >&2
  exit 1
}

# Writes the body to $work/body and prints the status.
get() {
  curl --silent --show-error --max-time 60 --noproxy '*' -o "$work/body" -w '%{http_code}' "$base$1"
}

status=$(get /health)
[[ $status == 200 && $(cat "$work/body") == ok ]] || fail "/health answered $status"

anime='/stream/info?anilist_id=21&episode=1&language=sub'
status=$(get "$anime")
[[ $status == 200 ]] || fail "anime info answered $status: $(cat "$work/body")"
body=$(cat "$work/body")
for want in '"source":{"generation":' '"provider":"luna"' '"server":"luna"' '"hls":true' \
            '"audio_tracks":[{"default":true,"label":"English","language":"en"}' \
            '"height":360' '"height":240' \
            '"src":"/stream/anikoto/track?anilist_id=21&episode=1&language=sub&source_generation='; do
  [[ $body == *"$want"* ]] || fail "anime info lacks $want: $body"
done
[[ $body != *"cdn.fake-hls.net"* ]] || fail "anime info shows an upstream address: $body"

movie='/stream/info?media_type=movie&tmdb_id=603'
status=$(get "$movie")
[[ $status == 200 ]] || fail "movie info answered $status: $(cat "$work/body")"
[[ $(cat "$work/body") == *'"provider":"deva"'* ]] || fail "movie info: $(cat "$work/body")"

status=$(get /stream/metrics)
[[ $status == 200 ]] || fail "/stream/metrics answered $status"
[[ $(cat "$work/body") == *'"requests":2,'* ]] || fail "metrics: $(cat "$work/body")"

# The playlist chain: master → variant → segment, every address local.
status=$(get '/stream/anikoto?anilist_id=21&episode=1&language=sub')
[[ $status == 200 ]] || fail "master answered $status: $(cat "$work/body")"
[[ $(cat "$work/body") != *"cdn.fake-hls.net"* ]] || fail "the master shows an upstream address"
variant=$(grep -m1 '^/stream/anikoto/variant?' "$work/body") || fail "no variant address in the master"
status=$(get "$variant")
[[ $status == 200 ]] || fail "variant answered $status: $(cat "$work/body")"
segment=$(grep -m1 '^/stream/anikoto/resource?' "$work/body") || fail "no resource address in the variant"
[[ $segment == *'&layout='* ]] || fail "the resource address carries no layout: $segment"

# Writes the body to $work/segment and prints the status and the X-Cache value.
get_segment() {
  curl --silent --show-error --max-time 60 --noproxy '*' -o "$work/segment" \
    -w '%{http_code} %header{x-cache}' "$base$1"
}
# The master's warm-up may have fetched the first segment already.
first=$(get_segment "$segment")
[[ $first =~ ^200\ (MISS|HIT|COALESCED)$ ]] || fail "the first segment request answered $first"
# MPEG-TS packets begin with the sync byte.
[[ $(head -c1 "$work/segment" | od -An -tx1 | tr -d ' ') == 47 ]] || fail "the segment is not MPEG-TS"
cp "$work/segment" "$work/first"
second=$(get_segment "$segment")
[[ $second == "200 HIT" ]] || fail "the second segment request answered $second"
cmp -s "$work/first" "$work/segment" || fail "the cached segment differs from the downloaded one"

# An address of another generation, or of another playlist layout, is stale.
stale=$(sed 's/source_generation=[0-9]*/source_generation=7/' <<<"$segment")
[[ $(get "$stale") == 409 ]] || fail "another generation answered $(cat "$work/body")"
relaid=$(sed 's/layout=[0-9]*-/layout=999-/' <<<"$segment")
[[ $(get "$relaid") == 409 ]] || fail "another layout answered $(cat "$work/body")"

kill "$pid"
wait "$pid" || fail "nalvo_testbed did not end cleanly on SIGTERM"
pid=""

# Read at the origin itself, whatever the engine makes of it. The test CA
# lives in the testbed's memory only, hence --insecure on loopback.
start_testbed "$testbed" "$work/err" --media "$work/media" --origin-info "$work/info" --unended-vod ||
  fail "the testbed did not start with --unended-vod"
playlist=$(curl --silent --show-error --max-time 60 --noproxy '*' --insecure \
  --resolve "cdn.fake-hls.net:$origin_port:127.0.0.1" "https://cdn.fake-hls.net:$origin_port/ep1/stream_0/index.m3u8") ||
  fail "the origin did not serve the media playlist"
made=$(grep -c '^#EXTINF:' "$work/media/stream_0/index.m3u8")
[[ $(grep -c '^#EXTINF:' <<<"$playlist") == "$made" && $(grep -cx '#EXT-X-PLAYLIST-TYPE:VOD' <<<"$playlist") == 1 ]] ||
  fail "the unended playlist lost its segments or its type: $playlist"
[[ $playlist != *'#EXT-X-ENDLIST'* ]] || fail "the unended playlist ends: $playlist"
stop_testbed
echo "testbed ok"
