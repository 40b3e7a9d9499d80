#include "nalvo_desktop/src/main/startup.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nalvo_desktop
