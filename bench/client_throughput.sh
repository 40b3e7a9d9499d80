#!/usr/bin/env bash
# The engine's outbound client beside the curl program: a 256 MiB body over
# TLS from a loopback fake, best of three rounds each, and their ratio.
#   bench/client_throughput.sh [build folder]
set -euo pipefail
build=${1:-build}
exec "$build/bench/client_throughput" 256 3
