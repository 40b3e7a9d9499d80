#!/usr/bin/env bash
# Runs nalvo_testbed with each of the program's providers against its fake
# in turn and asks what a player asks: the stream information names the
# provider, the playlist chain (master → variant → segment) ends in MPEG-TS
# bytes, and a subtitle track arrives as WebVTT.
#
#   testbed_providers_test.sh <path to nalvo_testbed>
set -euo pipefail
testbed=$1
# shellcheck source=testing/testbed/testbed_lib.sh
source "$(dirname "$0")/testbed_lib.sh"
work=$(mktemp -d)
cleanup() {
  stop_testbed
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED ($provider): $*" >&2
  echo "--- testbed log" >&2
  cat "$work/err" >&2
  exit 1
}

# Writes the body to $work/body and prints the status.
get() {
  curl --silent --show-error --max-time 60 --noproxy '*' -o "$work/body" -w '%{http_code}' "$base$1"
}

# Starts the testbed with --provider $provider and sets $base.
start_with_provider() {
  start_testbed "$testbed" "$work/err" --provider "$provider" || fail "nalvo_testbed did not start"
}

# The first line of the body that is a local address under $1.
first_address() {
  grep -m1 "^$1" "$work/body" || true
}

anime='anilist_id=21&episode=1&language=sub'
# provider | request | display name | master route | what else the info shows
# (framex movie only takes a master with 2160 lines, which only its movy
# servers' enciphered reply names)
cases=(
  "megaplay|$anime|luna|/stream/anikoto|\"height\":360"
  "megavid|$anime|nova|/stream/anikoto|\"height\":360"
  "framex-anime|$anime|orion|/stream/anikoto|\"height\":360"
  "framex-movie|$anime&preferred_quality=2160p|orion|/stream/anikoto|\"height\":2160"
  "movy|media_type=movie&tmdb_id=603|mira|/stream/watch/playlist|\"media\":\"movie\""
  "framex-title|media_type=movie&tmdb_id=603|deva|/stream/watch/playlist|\"media\":\"movie\""
)

provider=none
: >"$work/err"
"$testbed" --provider none >/dev/null 2>&1 && fail "an unknown provider was accepted"

for case in "${cases[@]}"; do
  IFS='|' read -r provider request name route want <<<"$case"
  start_with_provider

  status=$(get "/stream/info?$request")
  [[ $status == 200 ]] || fail "info answered $status: $(cat "$work/body")"
  info=$(cat "$work/body")
  [[ $info == *"\"provider\":\"$name\""* ]] || fail "info does not name $name: $info"
  [[ $info == *'"hls":true'* && $info == *"$want"* ]] || fail "info lacks $want: $info"
  [[ $info != *"fake-"*".net"* ]] || fail "info shows an upstream address: $info"

  track=$(grep -o '"src":"/stream/[^"]*track?[^"]*"' <<<"$info" | head -n1 | sed 's/^"src":"//; s/"$//')
  [[ -n $track ]] || fail "info lists no subtitle track: $info"
  status=$(get "$track")
  [[ $status == 200 ]] || fail "the subtitle track answered $status"
  [[ $(head -c 6 "$work/body") == WEBVTT ]] || fail "the subtitle track is not WebVTT: $(head -c 80 "$work/body")"

  status=$(get "$route?$request")
  [[ $status == 200 ]] || fail "master answered $status: $(cat "$work/body")"
  [[ $(cat "$work/body") != *"fake-"* ]] || fail "the master shows an upstream address"
  variant=$(first_address /stream/)
  [[ -n $variant ]] || fail "no local address in the master: $(cat "$work/body")"
  status=$(get "$variant")
  [[ $status == 200 ]] || fail "variant answered $status: $(cat "$work/body")"
  segment=$(first_address /stream/)
  [[ -n $segment ]] || fail "no local address in the variant: $(cat "$work/body")"
  status=$(get "$segment")
  [[ $status == 200 ]] || fail "segment answered $status"
  # MPEG-TS packets begin with the sync byte.
  [[ $(head -c1 "$work/body" | od -An -tx1 | tr -d ' ') == 47 ]] || fail "the segment is not MPEG-TS"

  stop_testbed
  echo "$provider ok"
done
echo "every provider plays"
