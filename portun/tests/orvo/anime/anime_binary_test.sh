#!/usr/bin/env bash
# The relations, alternative-titles and episode routes through the shipped
# binary: `nalvo --headless` in one network namespace, fake Jikan and AniList
# services in another, joined by a veth pair. Their names resolve through the
# first namespace's hosts file and the test CA is its only trusted root, so
# nothing here reaches beyond the two namespaces.
#
#   anime_binary_test.sh <nalvo> <fake_anime_server>
set -uo pipefail
nalvo=$1 fakes=$2
if [[ $(id -u) != 0 ]] || ! command -v ip >/dev/null || ! command -v curl >/dev/null; then
  echo "skipped: needs root, ip and curl"
  exit 77
fi

tag=$$
app=nalvo-anime-app-$tag
fake=nalvo-anime-fake-$tag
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

if ! ip netns add "$app" || ! ip netns add "$fake"; then
  echo "skipped: network namespaces cannot be created here"
  exit 77
fi
ip link add "naa$tag" type veth peer name "naf$tag" || exit 1
ip link set "naa$tag" netns "$app" && ip link set "naf$tag" netns "$fake" || exit 1
ip -n "$app" addr add 11.22.33.1/24 dev "naa$tag"
ip -n "$fake" addr add 11.22.33.44/24 dev "naf$tag"
for ns in "$app" "$fake"; do ip -n "$ns" link set lo up; done
ip -n "$app" link set "naa$tag" up
ip -n "$fake" link set "naf$tag" up

ip netns exec "$fake" "$fakes" 11.22.33.44 443 "$work/ca.pem" >"$work/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready$' "$work/fake.log" && break; sleep 0.1; done
check "fake services are up" grep -q '^ready$' "$work/fake.log"

mkdir -p "/etc/netns/$app/ssl/certs"
cp "$work/ca.pem" "/etc/netns/$app/ssl/certs/ca-certificates.crt"
printf '127.0.0.1 localhost\n11.22.33.44 api.fake-jikan.net graphql.fake-anilist.net\n' >"/etc/netns/$app/hosts"

ip netns exec "$app" env -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u http_proxy -u https_proxy -u all_proxy \
  LOCALAPPDATA="$work/appdata" NO_COLOR=1 \
  NALVO_ENDPOINT_JIKAN_API=https://api.fake-jikan.net/v4/ \
  NALVO_ENDPOINT_ANILIST_GRAPHQL=https://graphql.fake-anilist.net/ \
  "$nalvo" --headless >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 100); do grep -q "serving Nalvo at" "$work/out" && break; sleep 0.1; done
port=$(sed -nE 's|.*serving Nalvo at http://127\.0\.0\.1:([0-9]+)/.*|\1|p' "$work/out")
check "the binary serves" test -n "$port"
# As a user would: the printed address hands curl this launch's secret.
address=$(sed -nE 's|.*serving Nalvo at (http://127\.0\.0\.1:[0-9]+/[^ ]*).*|\1|p' "$work/out")
ip netns exec "$app" curl -s -o /dev/null -c "$work/jar" "$address"

fetch() { # target; the head in $work/head, the body in $work/body
  ip netns exec "$app" curl -s -b "$work/jar" -D "$work/head" -o "$work/body" "http://127.0.0.1:$port$1"
}
status() { head -n1 "$work/head" | cut -d' ' -f2; }
body_is() { test "$(cat "$work/body")" = "$1"; }
requests() { grep -c "^$1\$" "$work/fake.log"; }

relations='{"relations":[{"episode_count":null,"format":"TV","mal_id":21,"name":"One Piece","relation":"Self","source":"jikan","year":1999},'
relations+='{"episode_count":null,"format":null,"mal_id":459,"name":"One Piece Movie 1","relation":"Sequel","source":null,"year":null}]}'
fetch "/api/anime/relations/21"
check "relations answer 200" test "$(status)" = 200
check "relations are the anime and its sequel" body_is "$relations"
check "relations are never kept by the browser" grep -qi '^cache-control: no-store' "$work/head"
fetch "/api/anime/relations/0021"
check "the same id with leading zeros is the same answer" body_is "$relations"
check "Jikan's record was asked once" test "$(requests 'api.fake-jikan.net /v4/anime/21/full')" = 1

fetch "/api/anime/alttitles/21"
check "alternative titles answer 200" test "$(status)" = 200
check "alternative titles are each text once" body_is '{"titles":["ONE PIECE","One Piece","OP"]}'
fetch "/api/anime/alttitles/22"
check "an anime without titles is 502" test "$(status)" = 502
check "the 502 keeps the titles member" grep -q '"titles":\[\]' "$work/body"

fetch "/api/anime/episodes/21?count_only=true"
check "the count answers 200" test "$(status)" = 200
check "the count comes from the episode pages" body_is '{"count":120,"episodes":[]}'
fetch "/api/anime/episodes/21"
check "the list answers 200" test "$(status)" = 200
check "the list holds both pages" grep -q '^{"count":120,"episodes":\[{"mal_id":1,"number":1,"title":"Episode 1"}' "$work/body"
check "the list ends with episode 120" grep -q '{"mal_id":120,"number":120,"title":"Episode 120"}\]}$' "$work/body"
pages=$(grep -c ' /v4/anime/21/episodes?page=' "$work/fake.log")
fetch "/api/anime/episodes?mal_id=21"
check "the query route answers the kept list" grep -q '"title":"Episode 120"' "$work/body"
check "a kept list is not read again" test "$(grep -c ' /v4/anime/21/episodes?page=' "$work/fake.log")" = "$pages"
fetch "/api/anime/episodes/0?count_only=true"
check "a zero id is 422" test "$(status)" = 422
check "nothing on stderr" test ! -s "$work/err"

exit $((failures > 0))
