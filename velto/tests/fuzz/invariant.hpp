// A broken invariant inside a fuzz entry: say which, then stop, so that the
// engine (or the replay test) keeps the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace velto::fuzz {

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace velto::fuzz
