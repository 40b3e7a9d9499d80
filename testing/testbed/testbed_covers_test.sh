#!/usr/bin/env bash
# The cover route of nalvo_testbed over plain HTTP, as the catalogue page asks
# it: a poster is fetched once (MISS), then answered from memory (HIT) and,
# after a restart on the same data folder, from disk (DISK); an image host's
# misbehaviour gets the route's refusal and nothing is kept.
#
#   testbed_covers_test.sh <path to nalvo_testbed>
set -euo pipefail
testbed=$1
here=$(dirname "$0")
source "$here/cover_key.sh"
# shellcheck source=testing/testbed/testbed_lib.sh
source "$here/testbed_lib.sh"
work=$(mktemp -d)
cleanup() {
  stop_testbed
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- testbed log" >&2
  cat "$work/err" >&2 || true
  exit 1
}

# Starts the testbed on the data folder $work/data and sets $base.
start() {
  start_testbed "$testbed" "$work/err" --data "$work/data" || fail "nalvo_testbed did not start"
}

stop() {
  kill "$testbed_pid"
  wait "$testbed_pid" || fail "nalvo_testbed did not end cleanly on SIGTERM"
  testbed_pid=""
}

image() { echo "https://image.fake-tmdb.net/t/p/w342/$1"; }

# Asks for the cover of $1 (query $2): prints the status and the X-Cache
# value; the body goes to $work/body.
cover() {
  curl --silent --show-error --max-time 60 --noproxy '*' -o "$work/body" \
    -w '%{http_code} %header{x-cache}' "$base/!cover!/$(cover_key "$1")/${2:-}"
}

start
poster=$(image poster.jpg)
[[ $(cover "$poster") == "200 MISS" ]] || fail "the first poster request: $(cover "$poster")"
[[ $(head -c3 "$work/body" | od -An -tx1 | tr -d ' ') == ffd8ff ]] || fail "the poster is not the host's JPEG"
[[ $(stat -c %s "$work/body") == 49152 ]] || fail "the poster has $(stat -c %s "$work/body") bytes"
cp "$work/body" "$work/poster"
[[ $(cover "$poster") == "200 HIT" ]] || fail "the second poster request was no memory hit"
cmp -s "$work/poster" "$work/body" || fail "the memory copy differs"
# The page's retry address reaches the same entry.
[[ $(cover "$poster" "?image-retry=1") == "200 HIT" ]] || fail "the retry address missed the entry"
headers=$(curl --silent --noproxy '*' -I "$base/!cover!/$(cover_key "$poster")/")
[[ $headers == *"cache-control: public, max-age=31536000, immutable"* ]] || fail "cover headers: $headers"
[[ $headers == *"content-type: image/jpeg"* ]] || fail "cover headers: $headers"

# Refusals: status, text, and no cache entry.
refuse() { # path-or-url, status, text
  local got
  got=$(cover "$1")
  [[ $got == "$2 " ]] || fail "$1 answered '$got', not $2"
  [[ $(cat "$work/body") == "$3" ]] || fail "$1 said '$(cat "$work/body")', not '$3'"
}
refuse "$(image page.jpg)" 502 "upstream did not return a cover image"
refuse "$(image missing.jpg)" 404 "cover request failed"
refuse "$(image empty.jpg)" 502 "cover response was empty"
refuse "$(image partial.jpg)" 502 "cover request failed"
refuse "$(image huge.jpg)" 502 "cover is too large"
refuse "$(image huge-chunked.jpg)" 502 "cover is too large"
refuse "$(image moved.jpg)" 502 "cover request failed"
refuse "https://elsewhere.fake-tmdb.org/t/p/w342/poster.jpg" 403 "target host is not allowed"
refuse "https://image.fake-tmdb.net:22/t/p/w342/poster.jpg" 403 "privileged target port is not allowed... /ᐠ - ˕ -マ"
got=$(curl --silent --noproxy '*' -o "$work/body" -w '%{http_code}' "$base/!cover!/not*a*key/")
[[ $got == 400 && $(cat "$work/body") == "invalid proxy key" ]] || fail "a bad key answered $got"
[[ $(curl --silent --noproxy '*' -o /dev/null -w '%{http_code}' -X POST "$base/!cover!/$(cover_key "$poster")/") == 405 ]] ||
  fail "POST was not refused"
# A host that trickles is cut off by the route's 15 s deadline.
refuse "$(image slow.jpg)" 504 "the source took too long to respond... /ᐠ - ˕ -マ"

# Only the poster reached the cover folder: one entry, no temporary file.
sleep 0.5
entries=$(find "$work/data/cache" -maxdepth 1 -type f -printf '%f\n')
[[ $(wc -l <<<"$entries") == 1 && $entries =~ ^[0-9a-f]{32}\.bin$ ]] || fail "cover folder holds: $entries"
stop

start
[[ $(cover "$poster") == "200 DISK" ]] || fail "after the restart: $(cover "$poster")"
cmp -s "$work/poster" "$work/body" || fail "the disk copy differs"
[[ $(cover "$poster") == "200 HIT" ]] || fail "the disk hit did not fill memory"
stop
echo "testbed covers ok"
