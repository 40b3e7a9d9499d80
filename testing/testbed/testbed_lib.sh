# Shell helpers for scripts that drive nalvo_testbed; sourced, not run.
#
#   source testbed_lib.sh
#   start_testbed <testbed> <log file> [options...]   sets testbed_pid, base, and
#                                                     origin_port/control_port when
#                                                     --origin-info was given
#   variant_resources <out file>                      the resource addresses of the
#                                                     first variant, one per line
#   origin_requests [target]                          the origin's request count
#   stop_testbed                                      SIGTERM, then wait
# Needs: curl, and a writable $work folder set by the caller.

testbed_pid=""
base=""

start_testbed() { # testbed, log, options...
  local testbed=$1 log=$2 info="" prev=""
  shift 2
  for a in "$@"; do [[ $prev == --origin-info ]] && info=$a; prev=$a; done
  "$testbed" "$@" >"$work/testbed.out" 2>"$log" &
  testbed_pid=$!
  local port=""
  # The port line comes once the episode is made and the engine listens.
  for _ in $(seq 1 600); do
    port=$(head -n1 "$work/testbed.out" 2>/dev/null || true)
    [[ -n $port ]] && break
    if ! kill -0 "$testbed_pid" 2>/dev/null; then
      echo "nalvo_testbed ended before it printed its port:" >&2
      cat "$log" >&2
      testbed_pid=""
      return 1
    fi
    sleep 0.1
  done
  [[ $port =~ ^[0-9]+$ ]] || { echo "no port line (got '$port')" >&2; cat "$log" >&2; return 1; }
  base="http://127.0.0.1:$port"
  if [[ -n $info ]]; then
    # shellcheck disable=SC1090
    source "$info"
  fi
}

stop_testbed() {
  [[ -n $testbed_pid ]] || return 0
  kill "$testbed_pid" 2>/dev/null || true
  wait "$testbed_pid" 2>/dev/null || true
  testbed_pid=""
}

testbed_get() { # path, body file; prints the status
  curl --silent --show-error --max-time 60 --noproxy '*' -o "$2" -w '%{http_code}' "$base$1"
}

variant_resources() { # out file
  local master=$work/master.m3u8 variant=$work/variant.m3u8 address
  [[ $(testbed_get '/stream/anikoto?anilist_id=21&episode=1&language=sub' "$master") == 200 ]] || return 1
  address=$(grep -m1 '^/stream/anikoto/variant?' "$master") || return 1
  [[ $(testbed_get "$address" "$variant") == 200 ]] || return 1
  grep '^/stream/anikoto/resource?' "$variant" >"$1"
}

origin_requests() { # [target]
  local query=""
  [[ $# -gt 0 ]] && query="?target=$1"
  curl --silent --show-error --max-time 10 --noproxy '*' "http://127.0.0.1:$control_port/requests$query"
}
