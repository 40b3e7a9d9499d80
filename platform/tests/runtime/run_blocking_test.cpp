#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <vector>

namespace {

namespace asio = boost::asio;

// Callers on strands (the server's default for connections) get their result
// back on their own strand, however many wait at once.
TEST(RunBlocking, CallersOnStrandsResumeOnTheirStrand) {
  platform::runtime::Runtime runtime(2);
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < 200; ++i) {
    auto strand = asio::make_strand(runtime.next_executor());
    callers.push_back(asio::co_spawn(
        strand,
        [](platform::runtime::BlockingPool& pool, decltype(strand) own, int n) -> asio::awaitable<bool> {
          int sum = 0;
          bool on_strand = true;
          for (int round = 0; round < 3; ++round) {
            auto job = [n] { return n; };  // named apart from the co_await (COMPILER_HAZARDS.md, 1)
            sum += co_await platform::runtime::run_blocking(pool, std::move(job));
            on_strand = on_strand && own.running_in_this_thread();
          }
          co_return sum == 3 * n && on_strand;
        }(runtime.blocking_pool(), strand, i),
        asio::use_future));
  }
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
}

}  // namespace
