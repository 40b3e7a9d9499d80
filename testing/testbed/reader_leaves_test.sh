#!/usr/bin/env bash
# A reader that hangs up half-way through a large segment served from disk
# (the kernel copies it with sendfile) never takes the testbed down with it:
# the process ignores SIGPIPE and goes on serving.
#
#   reader_leaves_test.sh <path to nalvo_testbed>
set -euo pipefail
testbed=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
# shellcheck source=testing/testbed/testbed_lib.sh
source "$here/testbed_lib.sh"
# shellcheck source=testing/reader_hang_up.sh
source "$here/../reader_hang_up.sh"
cleanup() { stop_testbed; rm -rf "$work"; }
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- testbed log" >&2
  cat "$work"/log* >&2 2>/dev/null || true
  exit 1
}

# Segments many times larger than the socket buffers, so a reader that
# leaves finds the server still sending.
start() { # log file
  start_testbed "$testbed" "$1" --media "$work/media" --data "$work/data" --big-segments 100 ||
    fail "the testbed did not start"
  variant_resources "$work/resources" || fail "no media playlist"
}

start "$work/log1"
address=$(head -n1 "$work/resources")
[[ $(testbed_get "$address" "$work/whole") == 200 ]] || fail "the first read of the segment failed"
size=$(stat -c %s "$work/whole")
((size > 8 * 1024 * 1024)) || fail "the segment has $size bytes, too few to outlast the socket buffers"
stop_testbed
# The engine makes its cache private whatever the umask: folders 0700, files 0600.
[[ -z $(find "$work/data/cache" \( -type d ! -perm 0700 \) -o \( -type f ! -perm 0600 \)) ]] ||
  fail "cache entries open to others: $(find "$work/data/cache" -printf '%m %P\n')"
[[ -n $(find "$work/data/cache/stream" -type f) ]] || fail "no segment was stored"

# After a restart the segment comes from the disk cache.
start "$work/log2"
ignores_sigpipe "$testbed_pid" || fail "the testbed does not ignore SIGPIPE"
port=${base##*:}
# Readers that leave at different depths of the reply, four at a time, while
# the server is still copying the file into their sockets. Whether a reset
# lands inside a sendfile call is a matter of timing, so the check above is
# what always tells; these show the process serving on.
for i in $(seq 1 20); do
  readers=()
  for j in 1 2 3 4; do
    hang_up_after $(((i * 4 + j) * 70000)) "$port" "$address" &
    readers+=($!)
  done
  wait "${readers[@]}" || true  # a reader whose server died fails: judged below
  kill -0 "$testbed_pid" 2>/dev/null || fail "the testbed died when a reader left"
done
got=$(curl --silent --max-time 60 --noproxy '*' -o "$work/again" -w '%{http_code} %header{x-cache}' "$base$address")
[[ $got == "200 DISK" ]] || fail "after the readers left the segment answered '$got', want 200 DISK"
cmp -s "$work/again" "$work/whole" || fail "the segment read from disk differs"
stop_testbed
echo "readers leaving ok"
