// What the segment scripts and the segment benchmark need of the testbed:
// an origin that answers byte ranges as media CDNs do, a way to ask it how
// often a resource was fetched, and knobs to make it slow or its playlists
// long.
//
//   --origin-info <file>   writes "origin_port=N" and "control_port=M" lines
//                          (a shell can source it) before the port line is
//                          printed. The control port is plain HTTP on
//                          127.0.0.1: GET /requests answers how many requests
//                          the origin received, GET /requests?target=<t> how
//                          many for the request target <t> exactly (path and
//                          query as sent, e.g. /ep1/stream_0/seg1.ts).
//                          GET /hold?target=<t> makes the origin keep the
//                          head of its answers to <t> until GET
//                          /release?target=<t>, so a script can gather
//                          readers on one running fill without a slow origin.
//   --slow-segments <ms>   every segment body goes out in 16 KiB pieces with
//                          <ms> milliseconds between them, so a fill is
//                          still writing its cache file long after its head.
//   --big-segments <r>     every segment body is its made file <r> times over
//                          (a valid transport stream, as large as the
//                          segments of high-bitrate sources).
//   --segments <n>         every media playlist lists n segments (at least 1):
//                          the made ones over and over, each copy under its
//                          own address ("seg1.ts?copy=4"), so a reader can ask
//                          for n distinct uncached segments.
//   --client-limits <n>    every client may send n requests a second (burst
//                          n) with up to n in flight, so a benchmark measures
//                          delivery rather than the per-client admission.
//   --workers <n>          the engine's worker threads (default 2; 0 gives one
//                          per core, as the program runs).
//   --prefetch <n>         the engine's prefetch depth (VELTO_STREAM_PREFETCH;
//                          0 turns prefetch and the master warm-up off).
//   --unended-vod          every media playlist declares itself VOD
//                          ("#EXT-X-PLAYLIST-TYPE:VOD") but lacks its
//                          "#EXT-X-ENDLIST", as some providers serve theirs:
//                          a player that reads the missing end as live asks
//                          for the playlist again and again. Takes no value.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "testing/fake_service.hpp"
#include "testing/testbed/testbed_faults.hpp"

namespace nalvo::testing {

struct SegmentOptions {
  std::optional<std::filesystem::path> origin_info;
  std::optional<std::chrono::milliseconds> piece_delay;
  std::optional<std::uint64_t> copies;
  std::optional<std::uint64_t> repeats;
  std::optional<std::uint64_t> prefetch;
  std::optional<std::uint64_t> client_limits;
  std::optional<std::uint64_t> workers;
  bool unended_vod = false;
};

enum class OptionTaken { no, yes, bad };

// Takes `name` with its `value` when it is one of the options above; `bad`
// for a malformed or repeated value.
OptionTaken take_segment_option(SegmentOptions& options, std::string_view name, std::string_view value);

// Takes `name` when it is one of the options above that take no value; `bad`
// when it is repeated.
OptionTaken take_segment_flag(SegmentOptions& options, std::string_view name);

// The engine's environment these options ask for.
std::map<std::string, std::string, std::less<>> segment_environment(const SegmentOptions& options);

// The request targets whose answers the origin holds back, by target.
class HeldTargets {
 public:
  void hold(const std::string& target);
  void release(const std::string& target);
  // The gate of a held target; none when it is not held.
  std::shared_ptr<const ReplyGate> gate(const std::string& target) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ReplyGate>, std::less<>> held_;
};

// The segment side of the fake origin, alive as long as the testbed runs.
class SegmentOrigin {
 public:
  // Routes the segments and media playlists found under `media` at
  // `episode_path` on `origin` (replacing plainer routes for the same
  // paths), starts the control service and writes the info file. Replies
  // may be cached for `max_age` seconds, and `faults` spoils its share.
  static std::expected<std::unique_ptr<SegmentOrigin>, std::string> start(FakeService& origin,
                                                                          const std::filesystem::path& media,
                                                                          std::string_view episode_path,
                                                                          const SegmentOptions& options,
                                                                          const OriginFaults& faults,
                                                                          unsigned max_age);

 private:
  SegmentOrigin(FakeService& origin, std::shared_ptr<HeldTargets> held);
  FakeService control_;
};

// A media playlist that lists `copies` segments, cycling through those of
// `playlist`, each URI given "?copy=<k>" (or "&copy=<k>" after a query).
std::string repeat_segments(std::string_view playlist, std::uint64_t copies);

// `playlist` without its "#EXT-X-ENDLIST", declaring itself VOD (the tag is
// added after "#EXTM3U" where it lacks one).
std::string unended_vod(std::string_view playlist);

// The reply of an origin holding `body` to a request with `range` (the first
// Range value, if any): 206 with the bytes of one satisfiable range, 416 for
// one past the end, the whole body otherwise.
Reply ranged_reply(const std::string& body, std::optional<std::string_view> range);

}  // namespace nalvo::testing
