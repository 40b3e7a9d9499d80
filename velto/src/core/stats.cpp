/*
 * Publishes the stream counters as nested JSON by walking the counter table, and converts elapsed
 * times to whole milliseconds.
 */
#include "velto/src/core/stats.hpp"

#include <nlohmann/json.hpp>

namespace velto {

namespace {

// Each dotted prefix steps one object down, creating it when absent: "upstream.retries" sets
// `retries` inside `upstream`.
void write_at(nlohmann::json& out, std::string_view path, std::uint64_t value) {
  nlohmann::json* node = &out;
  for (auto dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
    node = &(*node)[std::string(path.substr(0, dot))];
    path.remove_prefix(dot + 1);
  }
  (*node)[std::string(path)] = value;
}

}  // namespace

void write_stream_stats(const StreamStats& stats, nlohmann::json& out) {
  for (const auto& counter : kStreamCounters) {
    write_at(out, counter.path, (stats.*counter.member).load());
  }
}

std::uint64_t whole_millis(std::chrono::nanoseconds elapsed) {
  // Returning early keeps a negative count from wrapping to a huge unsigned value.
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace velto
