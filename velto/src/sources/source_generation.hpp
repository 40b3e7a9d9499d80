// The generation number of a resolved source: a 64-bit hash of its content,
// never 0. Proxy addresses carry it, and an address whose generation is no
// longer the source's is stale. Because it is computed from the content and
// not counted, resolving the same content again gives the same number, and
// the addresses a player already holds stay valid.
#pragma once

#include "velto/src/sources/resolved_source.hpp"

#include <cstdint>
#include <string_view>

namespace velto {

// 0 marks an unfinished candidate, so a hash of 0 is stored as 1.
constexpr std::uint64_t nonzero_generation(std::uint64_t hash) { return hash == 0 ? 1 : hash; }

// FNV-1a 64 over the provider's label, the candidate key, the language, the
// master address with `master_text`, and every subtitle track; each part is
// followed by a zero byte. Server, duration, intro and outro do not count.
std::uint64_t source_generation(const ResolvedSource& source, std::string_view master_text);

// The finished source: its generation computed with `master_text`, which
// replaces the text it held (a missing text counts, and is kept, as empty).
ResolvedSource stamp_source_generation(ResolvedSource source, SharedText master_text);

}  // namespace velto
