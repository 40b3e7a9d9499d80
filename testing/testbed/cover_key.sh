# The page's cover key encoder, for scripts that ask the engine's cover route
# (source this file): the address (ASCII) as a URI component, each byte XORed with
# the engine's eight-byte scramble, then base64url without padding.
#   cover_key https://image.fake-tmdb.net/t/p/w342/poster.jpg
cover_key() {
  local url=$1 component="" scramble="NalvoKey" c i hex=""
  for ((i = 0; i < ${#url}; i++)); do
    c=${url:i:1}
    case $c in
      [A-Za-z0-9_.!~*\'\(\)-]) component+=$c ;;
      *) printf -v c '%%%02X' "'$c"; component+=$c ;;
    esac
  done
  for ((i = 0; i < ${#component}; i++)); do
    local a b
    printf -v a '%d' "'${component:i:1}"
    printf -v b '%d' "'${scramble:i%8:1}"
    printf -v c '\\x%02x' $((a ^ b))
    hex+=$c
  done
  printf '%b' "$hex" | base64 -w0 | tr '+/' '-_' | tr -d '='
}
