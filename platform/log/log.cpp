/*
 * Turns a filter text into directives and formats each event into one line for a shared spdlog
 * logger. Filter and logger sit in one mutex-guarded static; readers copy a shared_ptr out under
 * the lock and use it after releasing it, so a replacement cannot destroy what they hold.
 * enabled() asks the filter, while write() does not, which is how announce() gets past it. Before
 * anything is installed, enabled() answers false and write() returns without output.
 */
#include "platform/log/log.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

namespace platform::log {
namespace {

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values
  // other than EOF.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error") return Level::error;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

constexpr std::string_view kLevelNames = "trace, debug, info, warn, error, off";

// Strips spaces and tabs; text made of nothing else gives an empty view. In " info " the first
// kept index is 1 and the last is 4, so substr(1, 4) yields "info".
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::ranges::all_of(target, [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// `target` is `prefix` itself or one of its `::` children.
bool covers(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (!target.starts_with(prefix)) return false;
  // With prefix "velto", "velto::stream" leaves "::stream" and matches, while "velto2" leaves "2"
  // and does not.
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

// The process-wide logger: set once at start-up (tests may replace it), read by
// every event. Guarded so a replacement never races a write.
struct Installed {
  // Guards the three members below; the objects behind the pointers are used without it.
  std::mutex mutex;
  std::shared_ptr<const Filter> filter;
  std::shared_ptr<spdlog::logger> logger;
  // Raised by install_once() alone; install() neither checks nor changes it.
  bool installed_once = false;
};

// A function-local static is built on first use, so logging during another file's static
// initialisation still finds it ready.
Installed& installed() {
  static Installed instance;
  return instance;
}

std::shared_ptr<const Filter> current_filter() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  return state.filter;
}

std::shared_ptr<spdlog::logger> current_logger() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  return state.logger;
}

void set(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  auto logger = std::make_shared<spdlog::logger>("nalvo", std::move(sink));
  // Time in UTC with microseconds, then the level; the target and fields are ours.
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
  // The filter has already decided by the time a line gets here; spdlog's default level, info,
  // would drop debug and trace lines it let through.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::warn);
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  // Both pointers change under one lock, after the logger is fully built.
  state.filter = std::make_shared<const Filter>(std::move(filter));
  state.logger = std::move(logger);
}

}  // namespace

std::expected<Filter, std::string> Filter::read(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  // "<=" allows one last empty piece after a trailing comma: for "info," start becomes 5, the
  // piece is empty and skipped, and start becomes 6, which ends the loop.
  while (start <= text.size()) {
    const auto end = std::min(text.find(',', start), text.size());
    const auto directive = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    // Splits at the first "=", so "a=b=c" has the level text "b=c" and is refused.
    const auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // Level names are tried first: a bare "debug" sets the general level, and a target of that
      // name needs the "debug=trace" form.
      if (auto level = parse_level(directive)) {
        filter.directives_.push_back({"", *level});
      } else if (valid_target(directive)) {
        // A bare target enables every level for it.
        filter.directives_.push_back({std::string(directive), Level::trace});
      } else {
        return std::unexpected(quoted(directive) + " is neither a level nor a target");
      }
      continue;
    }
    const auto target = trimmed(directive.substr(0, eq));
    const auto level_text = trimmed(directive.substr(eq + 1));
    if (!valid_target(target)) return std::unexpected(quoted(target) + " is not a target");
    const auto level = parse_level(level_text);
    if (!level) return std::unexpected(quoted(level_text) + " is not a level (" + std::string(kLevelNames) + ")");
    filter.directives_.push_back({std::string(target), *level});
  }
  if (filter.directives_.empty()) return std::unexpected("it names no target and no level");
  // Narrowest (longest target) first; of two directives for one target
  // the later wins, so the list is turned round before the stable sort.
  std::ranges::reverse(filter.directives_);
  // A bare level has an empty target, so it sorts last and serves as the fallback:
  // "info,velto=warn" is searched as velto=warn, then info.
  std::ranges::stable_sort(filter.directives_, [](const Directive& a, const Directive& b) {
    return a.target.size() > b.target.size();
  });
  return filter;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  auto filter = read(text);
  if (!filter) return std::nullopt;
  return std::move(*filter);
}

// The first covering directive decides, which relies on the order read() leaves. Under
// "velto=info", warn (3 >= 2) passes and debug (1) does not. The test for off is needed because an
// event of level off would otherwise satisfy 5 >= 5.
bool Filter::enabled(std::string_view target, Level level) const {
  for (const auto& d : directives_) {
    if (covers(d.target, target)) return level >= d.level && d.level != Level::off;
  }
  return false;
}

bool install_once(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  {
    // Test and flag share one locked step, so only one of several concurrent callers goes on. The
    // block must end before set(), which locks the same non-recursive mutex.
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    if (state.installed_once) return false;
    state.installed_once = true;
  }
  set(std::move(filter), std::move(sink));
  return true;
}

void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  set(std::move(filter), std::move(sink));
}

bool enabled(std::string_view target, Level level) {
  auto filter = current_filter();
  return filter && filter->enabled(target, level);
}

void write(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields) {
  auto logger = current_logger();
  if (!logger) return;
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), "{}: {}", target, message);
  for (const auto& field : fields) {
    fmt::format_to(std::back_inserter(line), " {}={}", field.key, field.value);
  }
  // The finished line goes in as a plain message, so braces inside a field value are not read as
  // format placeholders.
  logger->log(to_spdlog(level), std::string_view(line.data(), line.size()));
}

void flush() {
  if (auto logger = current_logger()) logger->flush();
}

void announce(std::string_view target, std::string_view message) {
  write(Level::info, target, message, {});
  // Info is below the warn threshold set by flush_on(), so the line needs an explicit flush.
  flush();
}

}  // namespace platform::log
