#!/usr/bin/env bash
# The catalogue through the shipped binary: `nalvo --headless` in one network
# namespace, the fake catalogue mirrors in another, joined by a veth pair. The
# mirrors' names resolve through the first namespace's hosts file and the test
# CA is its only trusted root, so nothing here reaches beyond the two
# namespaces. The first mirror fails every request: the first exchange
# switches to the second, and every later one starts there.
#
#   catalogue_binary_test.sh <nalvo> <fake_catalogue_server> <expected-folder>
set -uo pipefail
nalvo=$1 fakes=$2 expected=$3
if [[ $(id -u) != 0 ]] || ! command -v ip >/dev/null || ! command -v curl >/dev/null; then
  echo "skipped: needs root, ip and curl"
  exit 77
fi

tag=$$
app=nalvo-catalogue-app-$tag
fake=nalvo-catalogue-fake-$tag
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  ip netns del "$app" 2>/dev/null
  ip netns del "$fake" 2>/dev/null
  rm -rf "/etc/netns/$app" "$work"
}
trap cleanup EXIT
failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# A sandbox without the right to make namespaces cannot run this test at all.
if ! ip netns add "$app" || ! ip netns add "$fake"; then
  echo "skipped: network namespaces cannot be created here"
  exit 77
fi
ip link add "nca$tag" type veth peer name "ncf$tag" || exit 1
ip link set "nca$tag" netns "$app" && ip link set "ncf$tag" netns "$fake" || exit 1
ip -n "$app" addr add 11.22.33.1/24 dev "nca$tag"
ip -n "$fake" addr add 11.22.33.44/24 dev "ncf$tag"
for ns in "$app" "$fake"; do ip -n "$ns" link set lo up; done
ip -n "$app" link set "nca$tag" up
ip -n "$fake" link set "ncf$tag" up

ip netns exec "$fake" "$fakes" 11.22.33.44 443 "$work/ca.pem" >"$work/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready$' "$work/fake.log" && break; sleep 0.1; done
check "fake mirrors are up" grep -q '^ready$' "$work/fake.log"

mkdir -p "/etc/netns/$app/ssl/certs"
cp "$work/ca.pem" "/etc/netns/$app/ssl/certs/ca-certificates.crt"
printf '127.0.0.1 localhost\n11.22.33.44 api.fake-catalogue.net mirror.fake-catalogue.net\n' >"/etc/netns/$app/hosts"

ip netns exec "$app" env -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u http_proxy -u https_proxy -u all_proxy \
  LOCALAPPDATA="$work/appdata" NO_COLOR=1 \
  NALVO_ENDPOINT_CATALOGUE_API=https://api.fake-catalogue.net \
  NALVO_ENDPOINT_CATALOGUE_API_MIRROR=https://mirror.fake-catalogue.net \
  NALVO_ENDPOINT_CATALOGUE_SITE=https://www.fake-catalogue.net \
  NALVO_ENDPOINT_TMDB_IMAGES=https://image.fake-tmdb.net/ \
  "$nalvo" --headless >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 100); do grep -q "serving Nalvo at" "$work/out" && break; sleep 0.1; done
port=$(sed -nE 's|.*serving Nalvo at http://127\.0\.0\.1:([0-9]+)/.*|\1|p' "$work/out")
check "the binary serves" test -n "$port"
# As a user would: the printed address hands curl this launch's secret.
address=$(sed -nE 's|.*serving Nalvo at (http://127\.0\.0\.1:[0-9]+/[^ ]*).*|\1|p' "$work/out")
ip netns exec "$app" curl -s -o /dev/null -c "$work/jar" "$address"

fetch() { # target -> "status\nheaders...\n\nbody" in $work/reply
  ip netns exec "$app" curl -s -b "$work/jar" -D "$work/head" -o "$work/body" "http://127.0.0.1:$port$1"
}
status() { head -n1 "$work/head" | cut -d' ' -f2; }

for route in "home:/api/watch/home" \
             "search:/api/watch/search?q=%20Heat%20&type=movie" \
             "discover:/api/watch/discover?type=tv&category=popular&page=2&genre=" \
             "season:/api/watch/season?id=1399&season=01" \
             "details:/api/watch/details?type=movie&id=550"; do
  name=${route%%:*} target=${route#*:}
  fetch "$target"
  check "$name answers 200" test "$(status)" = 200
  check "$name may be kept by the browser" grep -qi '^cache-control: public, max-age=300, stale-while-revalidate=600' "$work/head"
  check "$name is the expected document" diff <(cat "$work/body"; echo) "$expected/$name.json"
done
check "the first mirror was asked once" test "$(grep -c '^api.fake-catalogue.net ' "$work/fake.log")" = 1
check "the second mirror answered every route" test "$(grep -c '^mirror.fake-catalogue.net ' "$work/fake.log")" = 5

fetch "/api/watch/home"
check "a fresh reply is not fetched again" test "$(grep -c ' /api/home$' "$work/fake.log")" = 2
fetch "/api/watch/details?type=movie&id=551"
check "an unknown title is 404" test "$(status)" = 404
check "an unknown title names its code" grep -q '"code":"WATCH_TITLE_NOT_FOUND"' "$work/body"
fetch "/api/watch/search?type=movie&q=%01%02"
check "control characters are forwarded" grep -q '^mirror.fake-catalogue.net /api/search?q=%01%02&type=movie&page=1$' "$work/fake.log"
fetch "/api/watch/search?type=movie&q=$(printf 'a%.0s' $(seq 121))"
check "a long search is 422" test "$(status)" = 422
check "nothing on stderr" test ! -s "$work/err"

exit $((failures > 0))
