#include "nalvo_desktop/src/shell/external_opener.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace nalvo_desktop::shell {
namespace {

// Log lines written while it lives, one string per line.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_st>(stream_)) {
    platform::log::install(*platform::log::Filter::parse("nalvo_desktop=info"), sink_);
  }
  ~CapturedLog() { platform::log::install(*platform::log::Filter::parse("off"), sink_); }

  std::vector<std::string> lines() {
    platform::log::flush();
    std::vector<std::string> out;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_;
};

struct FakeLauncher {
  std::vector<std::string> calls;
  bool succeed = true;

  Launcher bind() {
    return [this](std::string_view url) -> platform::Result<void> {
      calls.emplace_back(url);
      if (succeed) return {};
      return platform::fail(platform::Errc::unavailable, "no default browser");
    };
  }
};

TEST(ExternalOpener, SuccessWritesNothing) {
  CapturedLog log;
  FakeLauncher launcher;
  ExternalOpener(launcher.bind()).open("https://anilist.co/anime/21");
  EXPECT_EQ(launcher.calls, std::vector<std::string>{"https://anilist.co/anime/21"});
  EXPECT_TRUE(log.lines().empty());
}

TEST(ExternalOpener, FailureIsOneWarningAndNoRetry) {
  CapturedLog log;
  FakeLauncher launcher{.succeed = false};
  const ExternalOpener opener(launcher.bind());
  opener.open("https://example.org/a b");
  EXPECT_EQ(launcher.calls.size(), 1u);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" warn"), std::string::npos) << lines[0];  // the warning level
  EXPECT_NE(lines[0].find("nalvo_desktop::shell: could not open https://example.org/a b: no default browser"),
            std::string::npos)
      << lines[0];

  // A second attempt by the user is a new attempt: one more call, one more line.
  opener.open("https://example.org/");
  EXPECT_EQ(launcher.calls.size(), 2u);
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(ExternalOpener, DesktopLauncherReportsAnAddressItCannotOpen) {
  // No handler is registered for an unknown scheme anywhere: the GIO launcher
  // fails with its own text rather than running anything.
  auto opened = launch_default_handler("nalvo-no-such-scheme-7f3a:/x");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().message.empty());
}

}  // namespace
}  // namespace nalvo_desktop::shell
