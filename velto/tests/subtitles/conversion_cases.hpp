// Tables of whole inputs and the WebVTT each becomes, for the reader tests.
#pragma once

#include "velto/src/subtitles/webvtt.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>

namespace velto::subtitles::testing {

struct ConversionCase {
  std::string name;
  std::string input;
  std::string webvtt;  // empty: refused with NoCues
};

inline void expect_conversions(std::span<const ConversionCase> cases) {
  for (const ConversionCase& c : cases) {
    const auto out = convert_subtitles_to_webvtt(c.input);
    if (c.webvtt.empty()) {
      ASSERT_FALSE(out.has_value()) << c.name << ": " << *out;
      EXPECT_EQ(out.error(), SubtitleError::NoCues) << c.name;
    } else {
      ASSERT_TRUE(out.has_value()) << c.name << ": " << to_string(out.error());
      EXPECT_EQ(*out, c.webvtt) << c.name;
    }
  }
}

inline void expect_conversions(std::initializer_list<ConversionCase> cases) {
  expect_conversions(std::span(cases.begin(), cases.size()));
}

}  // namespace velto::subtitles::testing
