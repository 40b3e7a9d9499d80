// The pieces the mutation driver inserts into its inputs: each fuzz program
// names the ones that steer its reader into the branches that matter.
#pragma once

#include <span>
#include <string_view>

namespace velto::fuzz {

std::span<const std::string_view> mutation_tokens();

}  // namespace velto::fuzz
