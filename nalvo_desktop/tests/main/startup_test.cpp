#include "nalvo_desktop/src/main/startup.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

namespace nalvo_desktop {
namespace {

bool headless(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return headless_requested(argv);
}

TEST(HeadlessSwitch, OnlyTheExactArgumentAnywhereCounts) {
  EXPECT_TRUE(headless({"nalvo", "--headless"}));
  EXPECT_TRUE(headless({"nalvo", "x", "--headless"}));
  EXPECT_TRUE(headless({"nalvo", "--headless", "--headless"}));
  EXPECT_TRUE(headless({"--headless"}));  // the program path is compared too

  EXPECT_FALSE(headless({"nalvo"}));
  EXPECT_FALSE(headless({"nalvo", "--Headless"}));
  EXPECT_FALSE(headless({"nalvo", "-headless"}));
  EXPECT_FALSE(headless({"nalvo", "--headless=1"}));
  EXPECT_FALSE(headless({"nalvo", "--headless "}));
  EXPECT_FALSE(headless({"nalvo", "headless"}));
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max <= 256) GTEST_SKIP() << "no finite hard limit to raise to";
  const rlimit lowered{256, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  EXPECT_EQ(raise_open_file_limit(), before.rlim_max);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(raise_open_file_limit(), before.rlim_max);  // already raised: unchanged
}

}  // namespace
}  // namespace nalvo_desktop
