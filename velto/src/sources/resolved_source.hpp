// One playable source of one provider for one stream request. A finished
// record is immutable and shared between the caches and the requests.
#pragma once

#include "velto/src/core/stream_provider.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto {

// Text shared between the caches without copying.
using SharedText = std::shared_ptr<const std::string>;

struct SubtitleTrack {
  std::string src;  // the track's identity
  std::string label;
  std::string language;
  std::string kind;
  bool default_track = false;
  bool forced = false;

  friend bool operator==(const SubtitleTrack&, const SubtitleTrack&) = default;
};

struct SkipRange {
  double start = 0;
  double end = 0;
};

struct SourceDetails {
  std::optional<double> duration;
  std::optional<SkipRange> intro;
  std::optional<SkipRange> outro;
  std::optional<std::string> server;
  std::vector<std::string> languages;
};

struct ResolvedSource {
  StreamProvider provider = StreamProvider::Megaplay;
  std::string url;                     // the master playlist
  std::optional<std::string> alt_url;  // only while finishing a candidate
  SharedText master_text;
  // The master as a provider that composes its own handed it over, kept once
  // a readiness check has left variants out of `master_text`, so a later
  // check weighs every variant again rather than only the survivors.
  SharedText composed_master;
  // Its readiness check left variants out of `master_text`; such a source is
  // checked again from time to time, so variants lost to a passing failure
  // come back.
  bool narrowed = false;
  std::vector<SubtitleTrack> tracks;
  std::string candidate_key;
  std::optional<std::string> language;
  SourceDetails details;
  std::uint64_t generation = 0;  // 0 only in an unfinished candidate
};

using SharedSource = std::shared_ptr<const ResolvedSource>;

}  // namespace velto
