// The playback marks a provider reply may carry beside its master: the
// episode's duration, where its intro and outro lie, and the server name.
// Loose input: numbers may come as text, ranges as pairs or objects; what is
// unusable is simply absent.
#pragma once

#include "velto/src/sources/resolved_source.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace velto {

// A range whose start is at least 0 and below its end: [start, end, ...] or
// {"start", "end"}, each a number or a decimal text; none otherwise. `value`
// is null for a missing member.
std::optional<SkipRange> parse_skip_range(const nlohmann::json* value);

// "duration" (finite, above 0), "intro", "outro" and "server" of an object
// reply; everything absent for any other value. Languages stay empty.
SourceDetails parse_skip_times(const nlohmann::json& reply);

}  // namespace velto
