#include "velto/src/sources/source_generation.hpp"

namespace velto {
namespace {

class Fnv1a64 {
 public:
  void bytes(std::string_view data) {
    for (unsigned char b : data) {
      hash_ ^= b;
      hash_ *= kPrime;
    }
  }
  // One part: its bytes, then a zero byte to keep "ab","c" apart from "a","bc".
  void part(std::string_view data) {
    bytes(data);
    hash_ *= kPrime;
  }
  std::uint64_t value() const { return hash_; }

 private:
  static constexpr std::uint64_t kPrime = 1099511628211ULL;
  std::uint64_t hash_ = 14695981039346656037ULL;
};

}  // namespace

std::uint64_t source_generation(const ResolvedSource& source, std::string_view master_text) {
  Fnv1a64 h;
  h.part(provider_label(source.provider));
  h.part(source.candidate_key);
  h.part(source.language.value_or(""));
  h.bytes(source.url);
  h.bytes("\n");
  h.part(master_text);
  for (const auto& track : source.tracks) {
    h.part(track.src);
    h.part(track.label);
    h.part(track.language);
    h.part(track.kind);
    h.part(track.default_track ? "default" : "");
    h.part(track.forced ? "forced" : "");
  }
  return nonzero_generation(h.value());
}

ResolvedSource stamp_source_generation(ResolvedSource source, SharedText master_text) {
  if (!master_text) master_text = std::make_shared<const std::string>();
  source.generation = source_generation(source, *master_text);
  source.master_text = std::move(master_text);
  return source;
}

}  // namespace velto
