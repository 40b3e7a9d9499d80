// Keys and values of the provider caches (movy, framex, titles).
#pragma once

#include "velto/src/core/hashing.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/title_key.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velto {

// A parsed outside JSON reply, shared read-only.
using SharedJson = std::shared_ptr<const nlohmann::json>;

// An anime episode as the movy id mapping is asked for it.
struct MovyIdKey {
  std::int64_t anilist_id = 0;
  std::int64_t mal_id = 0;
  std::uint32_t episode = 0;

  friend bool operator==(const MovyIdKey&, const MovyIdKey&) = default;
};

// The movie-database identity by which the movy provider addresses a request.
struct MovyMedia {
  TitleKey title;
  std::uint32_t episode = 0;

  friend bool operator==(const MovyMedia&, const MovyMedia&) = default;
};

// One movy server's view of a title and episode.
struct MovyServerKey {
  TitleKey title;
  std::uint32_t episode = 0;
  std::string server;

  friend bool operator==(const MovyServerKey&, const MovyServerKey&) = default;
};
using MovySourcesKey = MovyServerKey;

// The small note kept per movy server; its meaning is the movy provider's.
using MovyServerNote = std::array<std::uint8_t, 4>;

struct MovySeed {
  std::string seed;  // 1 to 256 bytes
  std::chrono::steady_clock::time_point expires_at;
};

struct FramexSourcesKey {
  std::int64_t anilist_id = 0;
  std::uint32_t episode = 0;

  friend bool operator==(const FramexSourcesKey&, const FramexSourcesKey&) = default;
};

// The framex anime candidates of one episode.
using FramexCandidates = std::shared_ptr<const std::vector<ResolvedSource>>;

struct TitlesStreamKey {
  TitleKey title;
  std::int32_t episode = 0;
  std::string provider_id;  // empty: the titles service's default provider

  friend bool operator==(const TitlesStreamKey&, const TitlesStreamKey&) = default;
};

struct TitlesSubtitlesKey {
  TitleKey title;
  std::int32_t episode = 0;

  friend bool operator==(const TitlesSubtitlesKey&, const TitlesSubtitlesKey&) = default;
};

using SharedTracks = std::shared_ptr<const std::vector<SubtitleTrack>>;
using SharedProviderIds = std::shared_ptr<const std::vector<std::string>>;

}  // namespace velto

template <>
struct std::hash<velto::MovyIdKey> {
  std::size_t operator()(const velto::MovyIdKey& k) const noexcept {
    return velto::hash_fields(k.anilist_id, k.mal_id, k.episode);
  }
};
template <>
struct std::hash<velto::MovyServerKey> {
  std::size_t operator()(const velto::MovyServerKey& k) const noexcept {
    return velto::hash_fields(k.title, k.episode, k.server);
  }
};
template <>
struct std::hash<velto::FramexSourcesKey> {
  std::size_t operator()(const velto::FramexSourcesKey& k) const noexcept {
    return velto::hash_fields(k.anilist_id, k.episode);
  }
};
template <>
struct std::hash<velto::TitlesStreamKey> {
  std::size_t operator()(const velto::TitlesStreamKey& k) const noexcept {
    return velto::hash_fields(k.title, k.episode, k.provider_id);
  }
};
template <>
struct std::hash<velto::TitlesSubtitlesKey> {
  std::size_t operator()(const velto::TitlesSubtitlesKey& k) const noexcept {
    return velto::hash_fields(k.title, k.episode);
  }
};
