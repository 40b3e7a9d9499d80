#pragma once

#include <string_view>

namespace nalvo_desktop::shell {

// Every line the desktop shell writes carries this target.
inline constexpr std::string_view kLogTarget = "nalvo_desktop::shell";

}  // namespace nalvo_desktop::shell
