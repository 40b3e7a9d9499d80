/*
 * Checks how a filter text turns into a level decision per target, how environment variables and
 * the kind of output choose filter and colour, and how lines reach an installed sink. The filter
 * and settings tests run tables of cases on plain values, with the environment passed in as a map
 * so the real one plays no part. The announce and install tests act on logging state that outlives
 * a single call, so they depend on what was installed before them.
 */
#include "platform/log/settings.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

namespace platform::log {
namespace {

TEST(LogFilter, ReadsDirectivesOrSaysWhichOneIsNot) {
  struct Case {
    const char* text;
    const char* reason;  // empty: a filter
  };
  // Commas alone separate directives, and the first `=` splits target from level:
  // "velto=info;portun=info" is one directive whose level reads "info;portun=info". Empty pieces
  // between commas are skipped, yet a text made of nothing else is refused.
  const Case cases[] = {
      {"velto=info", ""},
      {"velto=info, portun = debug", ""},
      {"warn", ""},
      {"nalvo_desktop", ""},
      {"velto=WARNING,,portun=off,", ""},
      {"velto=loud", "\"loud\" is not a level (trace, debug, info, warn, error, off)"},
      {"velto=info,portun=", "\"\" is not a level"},
      {"not a filter!!", "\"not a filter!!\" is neither a level nor a target"},
      {"=info", "\"\" is not a target"},
      {"vel to=info", "\"vel to\" is not a target"},
      {"velto=info;portun=info", "\"info;portun=info\" is not a level"},
      {"", "it names no target and no level"},
      {" , ", "it names no target and no level"},
  };
  for (const auto& c : cases) {
    const auto filter = Filter::read(c.text);
    if (*c.reason == '\0') {
      EXPECT_TRUE(filter.has_value()) << c.text << ": " << (filter ? "" : filter.error());
    } else {
      ASSERT_FALSE(filter.has_value()) << c.text;
      // Only the start is compared, since the message may go on, as it does with the list of
      // levels.
      EXPECT_TRUE(filter.error().starts_with(c.reason)) << c.text << ": " << filter.error();
    }
  }
}

TEST(LogFilter, TheNarrowestDirectiveWinsAndOfTwoTheLater) {
  struct Case {
    const char* text;
    const char* target;
    Level level;
    bool enabled;
  };
  // A target covers itself and whatever follows it after `::`, so "velto" reaches "velto::tuning"
  // but not "veltox". A bare level applies where no directive names the target, and a bare target
  // lets everything through down to trace. With "velto=debug,velto::tuning=off", an error from
  // velto::tuning is dropped while velto::stream still shows debug.
  const Case cases[] = {
      {"velto=info", "velto", Level::info, true},
      {"velto=info", "velto::tuning", Level::info, true},
      {"velto=info", "velto::tuning", Level::debug, false},
      {"velto=info", "veltox", Level::error, false},
      {"velto=info", "portun", Level::error, false},
      {"warn,velto=debug", "portun", Level::warn, true},
      {"warn,velto=debug", "portun", Level::info, false},
      {"warn,velto=debug", "velto::tuning", Level::debug, true},
      {"velto=debug,velto::tuning=off", "velto::tuning", Level::error, false},
      {"velto=debug,velto::tuning=off", "velto::stream", Level::debug, true},
      {"nalvo_desktop", "nalvo_desktop", Level::trace, true},
      {"velto=info, velto=off", "velto", Level::error, false},
      {"velto=off,velto=info", "velto", Level::info, true},
      {"error,info", "portun", Level::info, true},
      {"off", "nalvo_desktop", Level::error, false},
  };
  for (const auto& c : cases) {
    const auto filter = Filter::read(c.text);
    ASSERT_TRUE(filter.has_value()) << c.text;
    EXPECT_EQ(filter->enabled(c.target, c.level), c.enabled) << c.text << " " << c.target;
  }
}

TEST(LogSettings, FilterAndColourFollowTheEnvironmentAndTheTerminal) {
  struct Case {
    const char* what;
    std::map<std::string, std::string, std::less<>> env;
    bool terminal;
    bool colour;
    bool desktop_info;  // nalvo_desktop at info
    bool engine_info;   // velto at info
    const char* unreadable;  // nullptr: none
  };
  // Colour needs a terminal, no non-empty NO_COLOR and a TERM other than "dumb". A readable filter
  // replaces the default outright, so "velto=info" silences nalvo_desktop. One bad directive
  // discards the whole text: in the last case velto stays hidden at info although its own
  // directive was well formed.
  const Case cases[] = {
      {"nothing set, a terminal", {}, true, true, true, false, nullptr},
      {"nothing set, a file or a pipe", {}, false, false, true, false, nullptr},
      {"NO_COLOR on a terminal", {{"NO_COLOR", "1"}}, true, false, true, false, nullptr},
      {"empty NO_COLOR counts as unset", {{"NO_COLOR", ""}}, true, true, true, false, nullptr},
      {"NO_COLOR into a pipe", {{"NO_COLOR", "1"}}, false, false, true, false, nullptr},
      {"a dumb terminal", {{"TERM", "dumb"}}, true, false, true, false, nullptr},
      {"a colour terminal", {{"TERM", "xterm-256color"}}, true, true, true, false, nullptr},
      {"a filter replaces the default", {{"NALVO_LOG", "velto=info"}}, false, false, false, true, nullptr},
      {"empty NALVO_LOG counts as unset", {{"NALVO_LOG", ""}}, false, false, true, false, nullptr},
      {"no filter: the whole default", {{"NALVO_LOG", "velto=info,portun=loud"}}, false, false, true, false,
       "velto=info,portun=loud"},
  };
  for (const auto& c : cases) {
    const auto settings = settings_from(env::table_lookup(c.env), c.terminal);
    EXPECT_EQ(settings.colour, c.colour) << c.what;
    EXPECT_EQ(settings.filter.enabled("nalvo_desktop", Level::info), c.desktop_info) << c.what;
    EXPECT_EQ(settings.filter.enabled("velto", Level::info), c.engine_info) << c.what;
    if (c.unreadable == nullptr) {
      EXPECT_FALSE(settings.unreadable_filter.has_value()) << c.what;
    } else {
      // Asserted, not expected, because the next lines dereference the optional.
      ASSERT_TRUE(settings.unreadable_filter.has_value()) << c.what;
      EXPECT_EQ(settings.unreadable_filter->value, c.unreadable) << c.what;
      EXPECT_EQ(settings.unreadable_filter->reason, "\"loud\" is not a level (trace, debug, info, warn, error, off)")
          << c.what;
    }
  }
}

// velto::upstream::endpoints shows at info while velto::tuning does not, so the default must treat
// that part of velto apart from the rest.
TEST(LogSettings, TheDefaultShowsTheHostAndTheServerButNotTheEngine) {
  const auto filter = settings_from(env::table_lookup({}), false).filter;
  EXPECT_TRUE(filter.enabled("nalvo_desktop", Level::info));
  EXPECT_TRUE(filter.enabled("portun::orvo", Level::info));
  EXPECT_TRUE(filter.enabled("velto::upstream::endpoints", Level::info));
  EXPECT_FALSE(filter.enabled("webkit", Level::info));
  EXPECT_FALSE(filter.enabled("velto::tuning", Level::info));
}

// Log lines written to a string, for as long as the test runs.
class CapturedLog {
 public:
  explicit CapturedLog(std::string_view filter) {
    // The sink keeps a reference to `out_`, not a copy. The filter is dereferenced unchecked, so
    // callers must pass a text that parses.
    install(*Filter::parse(filter), std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
  }
  // Runs before `out_` is destroyed, so that later log lines go to the null sink and not to a dead
  // stream.
  ~CapturedLog() { install(*Filter::parse("off"), std::make_shared<spdlog::sinks::null_sink_mt>()); }
  // Flushes first, so that lines still held back reach the stream before it is read.
  std::string text() {
    flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
};

TEST(LogAnnounce, NoFilterHidesAnAnnouncedLine) {
  // "off" and "nalvo_desktop=warn" would each drop an info line of this target, and "velto=info"
  // does not name it. The last filter lets it through anyway, which is where a line written twice
  // would show up.
  for (const char* filter : {"off", "nalvo_desktop=warn", "velto=info", "nalvo_desktop=info"}) {
    CapturedLog log(filter);
    announce("nalvo_desktop", "serving Nalvo at http://127.0.0.1:4455/");
    const auto text = log.text();
    // Only the end is compared: whatever stands before the level is left open.
    EXPECT_TRUE(text.ends_with(" info nalvo_desktop: serving Nalvo at http://127.0.0.1:4455/\n")) << filter << ": "
                                                                                                 << text;
    EXPECT_EQ(std::ranges::count(text, '\n'), 1) << filter;
  }
}

TEST(LogInstall, OnlyTheFirstInstallationTakes) {
  // Holds only while nothing earlier in the process has called `install_once`; a second test using
  // it would have to share this one's order.
  EXPECT_TRUE(install_once(*Filter::parse("off"), std::make_shared<spdlog::sinks::null_sink_mt>()));
  EXPECT_FALSE(install_once(*Filter::parse("off"), std::make_shared<spdlog::sinks::null_sink_mt>()));
}

}  // namespace
}  // namespace platform::log
