// Fuzz entry points of the metadata service's readers of outside text, in the
// shape of velto/tests/fuzz/entries.hpp: each checks the reader's own
// invariants and aborts when one breaks; the replay test runs them over the
// committed corpus, and a fuzz program builds one with its NALVO_FUZZ_* macro.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::fuzz {

// The readers of AniList, Jikan, Kitsu, anikoto and catalogue replies, and of
// the resolve routes' bodies, over the input as a JSON document; what they
// build is written out again as the service would answer.
int orvo_replies(const std::uint8_t* data, std::size_t size);

// The query reader and the catalogue route mapping over the input as a query.
int orvo_queries(const std::uint8_t* data, std::size_t size);

}  // namespace orvo::fuzz
