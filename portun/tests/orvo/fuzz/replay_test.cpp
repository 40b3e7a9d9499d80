// The metadata service's fuzz entries over their committed corpus and a few
// thousand deterministic mutations of it, in every test run.
#include "portun/tests/orvo/fuzz/entries.hpp"

#include <gtest/gtest.h>

#include "velto/tests/fuzz/replay.hpp"
#include "velto/tests/support/fixture_files.hpp"

namespace orvo::fuzz {
namespace {

using velto::fuzz::corpus;
using velto::fuzz::replay;

TEST(FuzzReplay, OrvoReplies) { replay(orvo_replies, corpus({"fuzz/orvo_replies", "catalogue"}), 500); }

TEST(FuzzReplay, OrvoQueries) { replay(orvo_queries, corpus({"fuzz/orvo_queries"}), 10000); }

}  // namespace
}  // namespace orvo::fuzz
