# Shell helpers for whole-process tests of a reader that leaves mid-reply;
# sourced, not run.
#
#   hang_up_after <bytes> <port> <path> [cookie]
#                                         GETs <path> from 127.0.0.1:<port>
#                                         (with "cookie: <cookie>" when given),
#                                         reads <bytes> of the reply and
#                                         closes the socket with the rest
#                                         unread (the peer then sees a reset)
#   ignores_sigpipe <pid>                 true when the process ignores SIGPIPE

hang_up_after() { # bytes, port, path, cookie
  local bytes=$1 port=$2 path=$3 cookie=${4:-}
  exec {reader}<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n%s\r\n' "$path" "$port" "${cookie:+cookie: $cookie$'\r\n'}" >&"$reader"
  head -c "$bytes" <&"$reader" >/dev/null
  exec {reader}<&-
}

ignores_sigpipe() { # pid
  local mask
  mask=$(awk '/^SigIgn:/ {print $2}' "/proc/$1/status")
  (((0x$mask >> 12) & 1)) # SIGPIPE is signal 13, bit 12 of the mask
}
