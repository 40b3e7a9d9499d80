#!/usr/bin/env bash
# Starts the real binary headless in a fresh data folder and checks what a user
# and the web view see: the serving line, the data folder, the pages and the
# refusals. Then the start-up failures.
set -uo pipefail
nalvo=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=testing/reader_hang_up.sh
source "$here/../../testing/reader_hang_up.sh"
work=$(mktemp -d)
pid=
cleanup() { [[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

export LOCALAPPDATA=$work/appdata
NO_COLOR=1 "$nalvo" --headless >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do grep -q "serving Nalvo at" "$work/out" && break; sleep 0.1; done
line=$(grep "serving Nalvo at" "$work/out")
check "serving line names the address that hands over the secret" \
  grep -Eq 'nalvo_desktop: serving Nalvo at http://127\.0\.0\.1:[0-9]+/open\?secret=[0-9a-f]{64}$' <<<"$line"
port=$(sed -E 's|.*127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$line")
address=$(sed -E 's|.* serving Nalvo at ||' <<<"$line")
base=http://127.0.0.1:$port
jar=$work/jar
check "cache folder created" test -d "$LOCALAPPDATA/Nalvo/cache"
check "working directory is the data folder" test "$(readlink /proc/$pid/cwd)" = "$(realpath "$LOCALAPPDATA/Nalvo")"

# Without the secret, every route but /health is refused alike, before any
# work; the printed address hands it to curl as to a browser.
for route in /stream/metrics /api/anime/metrics "/stream/info?anilist_id=21&episode=1" /!!/aGVsbG8 /!cover!/aGVsbG8 /; do
  check "$route without the secret is 403" grep -q '^HTTP/1.1 403' <(curl -si "$base$route")
done
check "the refusal says how to open the app" grep -q "serving Nalvo at" <(curl -s "$base/stream/metrics")
check "/health needs no secret" grep -q '^HTTP/1.1 200' <(curl -si "$base/health")
check "a stale secret is refused" grep -q '^HTTP/1.1 403' <(curl -si "${address%?????}aaaaa")
root=$(curl -si -c "$jar" -b "$jar" -L "$address")
check "the printed address leads to the catalogue" grep -q '^HTTP/1.1 200' <<<"$root"
check "the secret is an HttpOnly SameSite=Strict cookie" \
  grep -qi "^set-cookie: nalvo_$port=[0-9a-f]\{64\}; Path=/; HttpOnly; SameSite=Strict" <<<"$root"
check "the catalogue page never carries the secret" \
  bash -c '! curl -s -b "$1" "$2/" | grep -q "$3"' _ "$jar" "$base" "${address##*=}"
for route in /stream/metrics /api/anime/metrics; do
  check "$route with the secret is 200" grep -q '^HTTP/1.1 200' <(curl -si -b "$jar" "$base$route")
done
check "a forged own-page mark is no secret" grep -q '^HTTP/1.1 403' \
  <(curl -si -H 'Sec-Fetch-Site: same-origin' -H "Origin: $base" "$base/stream/metrics")
root=$(curl -si -b "$jar" "$base/")
check "root is the catalogue page" grep -qi '^content-type: text/html' <<<"$root"
check "root is not cached" grep -qi '^cache-control: no-store' <<<"$root"
for h in "cross-origin-opener-policy: same-origin" "cross-origin-embedder-policy: require-corp" "cross-origin-resource-policy: same-origin" \
         "content-security-policy: frame-ancestors 'none'" "x-frame-options: DENY"; do
  check "root carries $h" grep -qi "^$h" <<<"$root"
done
chunk=$(grep -o 'assets/main-[A-Za-z0-9_-]\{8\}\.js' <<<"$root" | head -n1)
check "page references its hashed script" test -n "$chunk"
js=$(curl -si -b "$jar" "$base/$chunk")
check "script is javascript" grep -qi '^content-type: text/javascript' <<<"$js"
check "script is immutable" grep -qi '^cache-control: public, max-age=31536000, immutable' <<<"$js"
post=$(curl -si -b "$jar" -X POST "$base/")
check "POST / is 405" grep -q '^HTTP/1.1 405' <<<"$post"
check "405 is isolated" grep -qi '^cross-origin-opener-policy: same-origin' <<<"$post"
evil=$(curl -si -H 'Host: evil.example' "$base/")
check "foreign Host is 403" grep -q '^HTTP/1.1 403' <<<"$evil"
check "403 is isolated" grep -qi '^cross-origin-embedder-policy: require-corp' <<<"$evil"

# Readers that hang up mid-way through the largest script (sent with
# sendfile) cost their connections, never the process.
check "SIGPIPE is ignored" ignores_sigpipe "$pid"
hls=$(curl -s -b "$jar" "$base/player.html" | grep -o 'assets/hls-[A-Za-z0-9_-]\{8\}\.js' | head -n1)
check "the player page names its hls.js chunk" test -n "$hls"
cookie=$(awk -v name="nalvo_$port" '$6 == name {print name "=" $7}' "$jar")
for i in $(seq 1 20); do hang_up_after $((i * 20000)) "$port" "/$hls" "$cookie"; done
check "alive after readers hung up" kill -0 "$pid"
check "still serving after readers hung up" grep -q '^HTTP/1.1 200' <(curl -si -b "$jar" "$base/$hls")

# What the process makes is its user's alone.
modes() { find "$LOCALAPPDATA/Nalvo" -printf '%m %y %P\n' | sort -k3; }
check "data folder is 0700" test "$(stat -c %a "$LOCALAPPDATA/Nalvo")" = 700
check "cache folders are 0700" test "$(stat -c %a "$LOCALAPPDATA/Nalvo/cache" "$LOCALAPPDATA/Nalvo/cache/stream" | sort -u)" = 700
check "every folder is 0700 and every file 0600" test -z "$(modes | grep -Ev '^(700 d|600 f) ')"
check "the umask is 077" grep -q '^Umask:[[:space:]]*0077$' "/proc/$pid/status"
check "no stray output on stderr" test ! -s "$work/err"
# Headless, the window's toolkit is never loaded.
check "no GTK or WebKitGTK library mapped" bash -c "! grep -Eq 'lib(gtk-3|webkit2gtk|javascriptcoregtk)' /proc/$pid/maps"

# The folder's port is recorded, and that this run is headless; a second
# start on the same folder hands over to the running one and ends. It names
# no address (without the secret, the root answers 403): the running one
# prints its serving line again, the address to open on it.
check "the port is recorded in the data folder" test "$(head -n1 "$LOCALAPPDATA/Nalvo/instance")" = "$port"
check "the way it runs is recorded beside the port" test "$(sed -n 2p "$LOCALAPPDATA/Nalvo/instance")" = headless
NO_COLOR=1 "$nalvo" --headless >"$work/out8" 2>"$work/err8"
check "a second start ends with exit 0" test $? -eq 0
check "a second start says that Nalvo runs headless, and where the address is" grep -q \
  "Nalvo already runs headless on this data folder (pid $pid); its serving line, with the address to open, is printed again in its output" \
  "$work/out8"
check "a second start names no address" bash -c '! grep -q "http://" "$1" "$2"' _ "$work/out8" "$work/err8"
for _ in $(seq 100); do (($(grep -c "serving Nalvo at" "$work/out") >= 2)) && break; sleep 0.1; done
check "the first one prints its serving line again" test "$(grep -c "serving Nalvo at $address\$" "$work/out")" -eq 2
check "the first one keeps serving" grep -q '^HTTP/1.1 200' <(curl -si -b "$jar" "$base/")
# A window instance of an earlier version recorded the port alone: the words
# then cover both ways, still without an address.
printf '%s\n' "$port" >"$LOCALAPPDATA/Nalvo/instance"
NO_COLOR=1 "$nalvo" >"$work/out12" 2>&1
check "without the way recorded, a second start says what either does" grep -q \
  "Nalvo already runs on this data folder (pid $pid): its window comes to the front, or, when it runs --headless, its output shows the serving line again" \
  "$work/out12"
check "without the way recorded, no address either" bash -c '! grep -q "http://" "$1"' _ "$work/out12"
for _ in $(seq 100); do (($(grep -c "serving Nalvo at" "$work/out") >= 3)) && break; sleep 0.1; done
check "the first one prints its serving line once per second start" test "$(grep -c "serving Nalvo at $address\$" "$work/out")" -eq 3
check "the first one is still there" kill -0 "$pid"
kill "$pid"; wait "$pid" 2>/dev/null; pid=

# The recorded port is the only one: taken by another program, start-up
# stops and says so rather than serve the pages without their stored data.
mkdir -p "$work/other/Nalvo" && echo "$port" >"$work/other/Nalvo/instance"
LOCALAPPDATA=$work/other NO_COLOR=1 "$nalvo" --headless >"$work/out9" 2>&1 &
holder=$!
for _ in $(seq 100); do grep -qs "serving Nalvo at" "$work/out9" && break; sleep 0.1; done
check "another program holds port $port" grep -q "serving Nalvo at $base/" "$work/out9"
NO_COLOR=1 "$nalvo" --headless >"$work/out10" 2>"$work/err10"
check "a taken port gives exit 1" test $? -eq 1
check "a taken port is named in the Error line" grep -q "^Error: \"port $port of 127.0.0.1 is taken by another program" "$work/err10"
kill "$holder"; wait "$holder" 2>/dev/null
NO_COLOR=1 "$nalvo" --headless >"$work/out11" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -qs "serving Nalvo at" "$work/out11" && break; sleep 0.1; done
check "once free, the same port again" grep -q "serving Nalvo at $base/" "$work/out11"
kill "$pid"; wait "$pid" 2>/dev/null; pid=

# A file where the data folder should be stops start-up.
mkdir -p "$work/blocked" && touch "$work/blocked/Nalvo"
LOCALAPPDATA=$work/blocked "$nalvo" --headless >"$work/out2" 2>"$work/err2"
check "file named Nalvo gives exit 1" test $? -eq 1
check "file named Nalvo prints the Error line" grep -q '^Error: ' "$work/err2"

# Without LOCALAPPDATA or a home, the data folder is the user's own in the
# temporary folder; one that another user made there first is refused.
uid=$(id -u)
mkdir -p "$work/tmp"
env -u LOCALAPPDATA -u XDG_DATA_HOME -u HOME TMPDIR=$work/tmp NO_COLOR=1 "$nalvo" --headless >"$work/out6" 2>"$work/err6" &
pid=$!
for _ in $(seq 100); do grep -qs "serving Nalvo at" "$work/out6" && break; sleep 0.1; done
check "no home: serves from the temporary folder" grep -qs "serving Nalvo at" "$work/out6"
check "no home: the folder carries the user id" test "$(readlink /proc/$pid/cwd)" = "$(realpath "$work/tmp/Nalvo-$uid")"
check "no home: the folder is 0700" test "$(stat -c %a "$work/tmp/Nalvo-$uid")" = 700
kill "$pid"; wait "$pid" 2>/dev/null; pid=
if [[ $uid == 0 ]]; then
  rm -rf "$work/tmp/Nalvo-$uid"
  mkdir -m 0777 "$work/tmp/Nalvo-$uid" && chown 4321:4321 "$work/tmp/Nalvo-$uid" && chmod 0777 "$work/tmp/Nalvo-$uid"
  env -u LOCALAPPDATA -u XDG_DATA_HOME -u HOME TMPDIR=$work/tmp "$nalvo" --headless >"$work/out7" 2>"$work/err7"
  check "a foreign temporary folder gives exit 1" test $? -eq 1
  check "a foreign temporary folder is named in the Error line" \
    grep -q "^Error: \"the data folder $work/tmp/Nalvo-$uid belongs to another user (uid 4321)" "$work/err7"
  check "a foreign temporary folder is logged" grep -q "data folder refused reason=" "$work/out7"
  check "nothing is made in a foreign folder" test -z "$(ls -A "$work/tmp/Nalvo-$uid")"
fi

# An outside address that is not https stops start-up with the variable named.
NALVO_ENDPOINT_KITSU_API=http://kitsu.example "$nalvo" --headless >"$work/out5" 2>"$work/err5"
check "bad endpoint gives exit 1" test $? -eq 1
check "bad endpoint names its variable" grep -q '^Error: .*NALVO_ENDPOINT_KITSU_API' "$work/err5"

# Without a display, the window cannot be made; nothing like the switch counts.
for arg in --Headless -headless --headless=1; do
  env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA=$work/appdata "$nalvo" "$arg" >"$work/out3" 2>"$work/err3"
  check "$arg is not the switch (exit 1 without a display)" test $? -eq 1
  check "$arg prints the Error line" grep -q '^Error: ' "$work/err3"
done

# A filter that does not parse keeps the default, so the serving line still shows.
NALVO_LOG='not a filter!!' NO_COLOR=1 "$nalvo" --headless >"$work/out4" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "serving Nalvo at" "$work/out4" && break; sleep 0.1; done
check "bad filter keeps the default" grep -q "serving Nalvo at" "$work/out4"
kill "$pid"; wait "$pid" 2>/dev/null; pid=

# --help prints the usage and starts nothing: no data folder, no server.
LOCALAPPDATA=$work/help "$nalvo" --help >"$work/out6" 2>"$work/err6"
check "--help exits 0" test $? -eq 0
check "--help prints the usage" grep -q '^Usage: nalvo \[--headless\]' "$work/out6"
check "--help starts nothing" test ! -e "$work/help"

exit $((failures > 0))
