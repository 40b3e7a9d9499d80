#!/usr/bin/env bash
# scripts/folder_arrows on small source trees: a declared arrow down passes,
# and an arrow up, an undeclared arrow down and an include of an unlisted
# folder each fail and are named.
# Last, our own tree passes.
#
#   folder_arrows_test.sh <source root>
set -euo pipefail
source_root=$1
script=$source_root/scripts/folder_arrows
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree whose velto/CMakeLists.txt declares bottom < middle < top, top
# building on middle only, and whose only include is `from` including a
# header of `to`.
tree() { # name from to
  local dir=$work/$1
  mkdir -p "$dir/velto/src"/{bottom,middle,top,loose}
  cat >"$dir/velto/CMakeLists.txt" <<'EOF'
set(deps_bottom "")
set(deps_middle bottom)
set(deps_top middle)
set(VELTO_FOLDERS bottom middle top)
EOF
  printf '#include "velto/src/%s/a.hpp"\n#include <vector>\n' "$3" >"$dir/velto/src/$2/b.cpp"
  echo "$dir"
}

# The same for the metadata service: state < app.
orvo_tree() { # name from to
  local dir=$work/$1
  mkdir -p "$dir/portun/src/orvo"/{state,app}
  cat >"$dir/portun/CMakeLists.txt" <<'EOF'
set(deps_state "")
set(deps_app state)
set(ORVO_FOLDERS state app)
EOF
  printf '#include "portun/src/orvo/%s/a.hpp"\n' "$3" >"$dir/portun/src/orvo/$2/b.cpp"
  echo "$dir"
}

failures=0
check() { # name from to expected-status expected-text [tree builder]
  local dir status=0 out
  dir=$("${6:-tree}" "$1" "$2" "$3")
  out=$("$script" "$dir" 2>&1) || status=$?
  if [[ $status != "$4" || $out != *"$5"* ]]; then
    echo "FAIL $1: status $status (want $4), output:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
}

check declared_down middle bottom 0 "middle -> bottom"
check top_down top middle 0 "top -> middle"
check up bottom middle 1 "bottom -> middle   FAILS: runs back up (middle sits above bottom)"
check up_two middle top 1 "middle -> top   FAILS: runs back up (top sits above middle)"
check undeclared_down top bottom 1 "top -> bottom   FAILS: top does not declare bottom"
check unlisted_folder loose bottom 1 "loose is not a declared folder"
check orvo_down app state 0 "app -> state" orvo_tree
check orvo_up state app 1 "state -> app   FAILS: runs back up (app sits above state)" orvo_tree

status=0
out=$("$script" "$source_root" 2>&1) || status=$?
if [[ $status != 0 ]]; then
  echo "FAIL our own tree:" >&2
  echo "$out" >&2
  failures=$((failures + 1))
fi

((failures == 0))
