/*
 * Replaces the plain routes of the episode's segments with ones that answer byte ranges, can be
 * slowed down and can be held back, and reshapes media playlists on request. The take_* functions
 * fill a SegmentOptions, which SegmentOrigin::start then applies while it walks the media folder.
 * A small control service runs beside the origin: it counts requests from the origin's journal and
 * holds or releases targets. Its handlers and the segment handlers share one HeldTargets, so a
 * hold asked for on the control port affects the next matching segment request. The playlist
 * functions and ranged_reply work on text and values alone, without a running service.
 */
#include "testing/testbed/testbed_segments.hpp"

#include "testing/testbed/testbed_media.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "velto/src/upstream/http_date.hpp"

namespace nalvo::testing {

namespace fs = std::filesystem;

namespace {

// Used only when a piece delay is set: a body of 100,000 bytes then leaves in 7 pieces, six full
// ones and one of 1,696 bytes.
constexpr std::size_t kPieceBytes = 16 * 1024;

// Accepts plain decimal digits and nothing else. "5x" stops before the end, "-1" has a sign that
// from_chars refuses for unsigned types, and a number beyond 64 bits reports an error; each gives
// nullopt, as does empty text.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "a-b", "a-" or "-n" of a body of `total` bytes: the inclusive offsets, or
// none when the value is not one such range.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
// `total` must be above zero, or total - 1 would wrap around; ranged_reply sees to that. The
// returned start may still lie past the end of the body, which the caller has to check before
// using the span.
std::optional<Span> one_range(std::string_view value, std::uint64_t total) {
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  // A comma means several ranges. That counts as no range, so the request gets the whole body.
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return std::nullopt;
  const auto first = value.substr(0, dash);
  const auto last = value.substr(dash + 1);
  if (first.empty()) {
    const auto suffix = parse_count(last);
    if (!suffix || *suffix == 0) return std::nullopt;
    // The suffix counts from the end: "-50" of 200 bytes gives 150 to 199. Clamping keeps the
    // subtraction from wrapping, so "-500" gives 0 to 199.
    return Span{total - std::min(*suffix, total), total - 1};
  }
  const auto start = parse_count(first);
  if (!start) return std::nullopt;
  if (last.empty()) return Span{*start, total - 1};
  const auto end = parse_count(last);
  if (!end || *end < *start) return std::nullopt;
  // An end past the body is cut to its last byte: "100-999" of 200 bytes gives 100 to 199.
  return Span{*start, std::min(*end, total - 1)};
}

Reply media_reply(std::string_view content_type, std::string_view date, unsigned max_age) {
  Reply reply;
  reply.headers = {{"Content-Type", std::string(content_type)},
                   {"Date", std::string(date)},
                   {"Cache-Control", "max-age=" + std::to_string(max_age)}};
  return reply;
}

bool is_segment(const fs::path& file) { return file.extension() == ".ts"; }
// The name is compared, not the extension, so master.m3u8 is not taken for a media playlist.
bool is_media_playlist(const fs::path& file) { return file.filename() == "index.m3u8"; }

void route_segment(FakeService& origin, const std::string& path, std::string body, std::string date,
                   std::optional<std::chrono::milliseconds> piece_delay, const OriginFaults& faults,
                   unsigned max_age, std::shared_ptr<const HeldTargets> held) {
  // The handler holds a pointer, so copying it does not copy the segment; the bytes are copied
  // only into each reply.
  auto shared = std::make_shared<const std::string>(std::move(body));
  origin.route("GET", path).handle(faults.serving([shared, date = std::move(date), piece_delay, max_age,
                                                   held = std::move(held)](const Recorded& request) {
    Reply reply = ranged_reply(*shared, request.header("range"));
    // Looked up anew for each request, by the whole target with its query, so "seg1.ts?copy=4" can
    // be held while "seg1.ts" flows. The gate is null when the target is not held.
    reply.gate = held->gate(request.target);
    // Added one by one, because assigning the list would drop the range headers that ranged_reply
    // has set. The loop binds to a member of the temporary Reply, which keeps that Reply alive
    // until the loop ends.
    for (auto& header : media_reply("video/mp2t", date, max_age).headers) reply.headers.push_back(std::move(header));
    if (piece_delay) {
      reply.piece_size = kPieceBytes;
      reply.piece_delay = *piece_delay;
    }
    return reply;
  }));
}

void route_playlist(FakeService& origin, const std::string& path, std::string text, std::string_view date,
                    const OriginFaults& faults, unsigned max_age) {
  // The reply is the same for each request, so it is built once. It has no gate and ignores
  // ranges.
  Reply reply = media_reply("application/vnd.apple.mpegurl", date, max_age);
  reply.body = std::move(text);
  origin.route("GET", path).handle(faults.serving(std::move(reply)));
}

// A media playlist as the options shape it: repeated, then left unended.
std::string shaped_playlist(std::string text, const SegmentOptions& options) {
  // This has to come first: repeat_segments ends its result with "#EXT-X-ENDLIST", which
  // unended_vod then removes. The other way round the end tag would come back.
  if (options.copies) text = repeat_segments(text, *options.copies);
  if (options.unended_vod) text = unended_vod(text);
  return text;
}

// A control request's "target" parameter: the rest of its address as sent,
// undecoded, since it names an origin request target as that was sent.
std::optional<std::string_view> target_parameter(const Recorded& request) {
  // Everything after the first "?target=" belongs to the value, including a further '?' or '&':
  // "/hold?target=/a.ts?copy=4" names "/a.ts?copy=4". The result is a view into the request and
  // must not outlive it.
  constexpr std::string_view kParameter = "?target=";
  const auto at = request.target.find(kParameter);
  if (at == std::string::npos) return std::nullopt;
  return std::string_view(request.target).substr(at + kParameter.size());
}

std::string requests_answer(const FakeService& origin, const Recorded& request) {
  const auto wanted = target_parameter(request);
  const auto journal = origin.journal();
  if (!wanted) return std::to_string(journal.size());
  std::size_t count = 0;
  for (const auto& entry : journal) count += entry.target == *wanted ? 1 : 0;
  return std::to_string(count);
}

Reply control_answer(std::string body) {
  return Reply{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(body)};
}

std::expected<void, std::string> write_info(const fs::path& file, std::uint16_t origin, std::uint16_t control) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "origin_port=" << origin << "\ncontrol_port=" << control << "\n";
  // Flushing pushes the buffered text out, so a failed write shows here; a file that could not be
  // opened fails the same test.
  if (!out.flush()) return std::unexpected("cannot write " + file.string());
  return {};
}

}  // namespace

OptionTaken take_segment_option(SegmentOptions& options, std::string_view name, std::string_view value) {
  if (name == "--origin-info") {
    if (options.origin_info || value.empty()) return OptionTaken::bad;
    // Made absolute at once, so a later change of the working directory does not move the file.
    options.origin_info = fs::absolute(fs::path(value));
    return OptionTaken::yes;
  }
  // The options that are plain counts share the parsing below through a pointer to their field.
  // Null means the name is not one of them.
  std::optional<std::uint64_t>* count = name == "--segments"       ? &options.copies
                                        : name == "--big-segments" ? &options.repeats
                                        : name == "--prefetch"     ? &options.prefetch
                                        : name == "--workers"      ? &options.workers
                                        : name == "--client-limits" ? &options.client_limits
                                                                   : nullptr;
  // Not a count in the list above, so it must be dealt with before the null check, which would
  // report it as unknown. Zero is accepted and gives pieces without a pause.
  if (name == "--slow-segments") {
    const auto ms = parse_count(value);
    if (options.piece_delay || !ms) return OptionTaken::bad;
    options.piece_delay = std::chrono::milliseconds(*ms);
    return OptionTaken::yes;
  }
  if (count == nullptr) return OptionTaken::no;
  const auto parsed = parse_count(value);
  // An option given twice is refused rather than overwritten. Zero is refused for copies and
  // repeats, where it would mean a playlist without segments or an empty body; for the other
  // counts it is a valid setting.
  if (count->has_value() || !parsed || (*parsed == 0 && (count == &options.copies || count == &options.repeats))) return OptionTaken::bad;
  *count = *parsed;
  return OptionTaken::yes;
}

OptionTaken take_segment_flag(SegmentOptions& options, std::string_view name) {
  if (name != "--unended-vod") return OptionTaken::no;
  if (options.unended_vod) return OptionTaken::bad;
  options.unended_vod = true;
  return OptionTaken::yes;
}

// Options that were not given add no variable. `workers` has none here, so whoever starts the
// engine must read it from the options.
std::map<std::string, std::string, std::less<>> segment_environment(const SegmentOptions& options) {
  std::map<std::string, std::string, std::less<>> env;
  if (options.prefetch) env.emplace("VELTO_STREAM_PREFETCH", std::to_string(*options.prefetch));
  if (options.client_limits) {
    const auto limit = std::to_string(*options.client_limits);
    for (const char* name : {"VELTO_CLIENT_REQUESTS_PER_SECOND", "VELTO_CLIENT_BURST", "VELTO_CLIENT_CONCURRENCY"})
      env.emplace(name, limit);
  }
  return env;
}

// Collects the tags before the first segment as the head and each segment as a pair of its EXTINF
// line and address, then writes the head, `copies` pairs and one end tag.
std::string repeat_segments(std::string_view playlist, std::uint64_t copies) {
  std::string head;
  std::vector<std::pair<std::string, std::string>> segments;  // (EXTINF line, URI)
  std::string pending;
  std::istringstream lines{std::string(playlist)};
  for (std::string line; std::getline(lines, line);) {
    // The end tag is dropped here and written once at the end, after the last copy.
    if (line.empty() || line == "#EXT-X-ENDLIST") continue;
    if (line.starts_with("#EXTINF:")) {
      pending = line;
    } else if (line.starts_with('#')) {
      // Only tags ahead of the first EXTINF are kept. Later ones are left out, as they would not
      // be repeated with their segments.
      if (segments.empty() && pending.empty()) head += line + "\n";
    } else if (!pending.empty()) {
      // The exchange empties `pending`, so an address without an EXTINF line of its own is
      // skipped.
      segments.emplace_back(std::exchange(pending, {}), line);
    }
  }
  // Without this return the modulo below would divide by zero.
  if (segments.empty()) return std::string(playlist);
  std::string out = std::move(head);
  for (std::uint64_t k = 0; k < copies; ++k) {
    // With three segments and five copies, k = 3 and 4 come back to the first and second, as
    // "?copy=3" and "?copy=4". Since k never repeats, all the addresses differ. Fewer copies than
    // segments cut the list short.
    const auto& [duration, uri] = segments[k % segments.size()];
    out += fmt::format("{}\n{}{}copy={}\n", duration, uri, uri.find('?') == std::string::npos ? '?' : '&', k);
  }
  return out + "#EXT-X-ENDLIST\n";
}

std::string unended_vod(std::string_view playlist) {
  constexpr std::string_view kHeader = "#EXTM3U\n";
  constexpr std::string_view kVod = "#EXT-X-PLAYLIST-TYPE:VOD";
  std::string out;
  bool declared = false;
  std::istringstream lines{std::string(playlist)};
  for (std::string line; std::getline(lines, line);) {
    if (line == "#EXT-X-ENDLIST") continue;
    declared = declared || line == kVod;
    out += line + "\n";
  }
  // Inserted only when no line declared the type, so the tag is not doubled. Text that does not
  // begin with the header line gets no tag.
  if (!declared && out.starts_with(kHeader)) out.insert(kHeader.size(), std::string(kVod) + "\n");
  return out;
}

Reply ranged_reply(const std::string& body, std::optional<std::string_view> range) {
  Reply reply;
  const std::uint64_t total = body.size();
  // A range on an empty body is ignored, which also keeps one_range from being called with a total
  // of zero.
  const auto span = range && total > 0 ? one_range(*range, total) : std::nullopt;
  if (span && span->start >= total) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", total));
    return reply;
  }
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (!span) {
    reply.body = body;
    return reply;
  }
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", span->start, span->end, total));
  // The end is inclusive, hence the + 1: 0 to 99 is 100 bytes.
  reply.body = body.substr(span->start, span->end - span->start + 1);
  return reply;
}

void HeldTargets::hold(const std::string& target) {
  std::lock_guard lock(mutex_);
  // try_emplace keeps the gate of a target that is already held. A new gate in its place would
  // leave the replies waiting on the old one with nobody to open it.
  held_.try_emplace(target, std::make_shared<ReplyGate>());
}

void HeldTargets::release(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (auto it = held_.find(target); it != held_.end()) {
    // Opened before it is removed, so waiting replies go on and later requests find no gate.
    // Replies share ownership, so the gate outlives its entry. Releasing a target that is not held
    // does nothing.
    it->second->open();
    held_.erase(it);
  }
}

std::shared_ptr<const ReplyGate> HeldTargets::gate(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(target);
  return it == held_.end() ? nullptr : it->second;
}

// The request counter captures `origin` by reference, so the origin must outlive this object. The
// hold and release handlers share ownership of `held` with the segment routes. Each answers only
// once the change is made, so a script that has read "held" can send its requests.
SegmentOrigin::SegmentOrigin(FakeService& origin, std::shared_ptr<HeldTargets> held)
    : control_(nullptr, FakeOptions{.tls = false}) {
  control_.route("GET", "/requests").handle([&origin](const Recorded& request) {
    return control_answer(requests_answer(origin, request));
  });
  control_.route("GET", "/hold").handle([held](const Recorded& request) {
    held->hold(std::string(target_parameter(request).value_or("")));
    return control_answer("held");
  });
  control_.route("GET", "/release").handle([held](const Recorded& request) {
    held->release(std::string(target_parameter(request).value_or("")));
    return control_answer("released");
  });
}

std::expected<std::unique_ptr<SegmentOrigin>, std::string> SegmentOrigin::start(FakeService& origin,
                                                                                 const fs::path& media,
                                                                                 std::string_view episode_path,
                                                                                 const SegmentOptions& options,
                                                                                 const OriginFaults& faults,
                                                                                 unsigned max_age) {
  // Taken once, so the segments and reshaped playlists are all given the start time as their Date,
  // not the time of each reply.
  const std::string date = velto::upstream::format_http_date(std::chrono::system_clock::now());
  auto held = std::make_shared<HeldTargets>();
  for (const auto& entry : fs::recursive_directory_iterator(media)) {
    if (!entry.is_regular_file() || !(is_segment(entry.path()) || is_media_playlist(entry.path()))) continue;
    // `episode_path` has to end in '/', as nothing is put between the two parts. generic_string
    // gives forward slashes on every platform: "/ep1/" and "stream_0/seg1.ts" make
    // "/ep1/stream_0/seg1.ts".
    const std::string path = std::string(episode_path) + fs::relative(entry.path(), media).generic_string();
    auto bytes = read_text(entry.path());
    if (!bytes) return std::unexpected(bytes.error());
    // A segment is always routed here, for ranges and holds. A media playlist is routed only if an
    // option changes its text; otherwise this function leaves its route as it is.
    if (is_segment(entry.path())) {
      std::string body;
      for (std::uint64_t i = 0; i < options.repeats.value_or(1); ++i) body += *bytes;
      route_segment(origin, path, std::move(body), date, options.piece_delay, faults, max_age, held);
    } else if (options.copies || options.unended_vod) {
      route_playlist(origin, path, shaped_playlist(*bytes, options), date, faults, max_age);
    }
  }
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<SegmentOrigin> started(new SegmentOrigin(origin, held));
  if (options.origin_info) {
    // Written only now because the control port is known once the control service exists. On
    // failure `started` is destroyed, and the control service with it.
    if (auto written = write_info(*options.origin_info, origin.port(), started->control_.port()); !written) {
      return std::unexpected(written.error());
    }
  }
  return started;
}

}  // namespace nalvo::testing
