// Capacity limiter: taking and giving back a slot, uncontended and from 8
// threads, beside a mutex-guarded counter doing the same work in the same run.
#include "packages/drevin/src/limiter.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <mutex>

namespace {

namespace asio = boost::asio;

// Plenty of slots: every call finds one free, so this measures the fast path.
std::shared_ptr<drevin::CapacityLimiter> shared_limiter() {
  static auto limiter = drevin::new_capacity_limiter(1024, 1024, 1024);
  return limiter;
}

void BM_LimiterTryAcquireRelease(benchmark::State& state) {
  const auto limiter = shared_limiter();
  for (auto _ : state) {
    auto permit = drevin::try_acquire_capacity(limiter);
    benchmark::DoNotOptimize(permit);
  }
}
BENCHMARK(BM_LimiterTryAcquireRelease)->Threads(1)->Threads(8)->UseRealTime();

// The peer: the same bookkeeping (active count, limit, peak) under one mutex.
struct GuardedCounter {
  std::mutex mutex;
  std::uint64_t active = 0;
  std::uint64_t limit = 1024;
  std::uint64_t peak = 0;

  bool take() {
    std::lock_guard lock(mutex);
    if (active >= limit) return false;
    ++active;
    if (active > peak) peak = active;
    return true;
  }
  void give_back() {
    std::lock_guard lock(mutex);
    --active;
  }
};

void BM_MutexCounterTakeGiveBack(benchmark::State& state) {
  static GuardedCounter counter;
  for (auto _ : state) {
    const bool took = counter.take();
    benchmark::DoNotOptimize(took);
    if (took) counter.give_back();
  }
}
BENCHMARK(BM_MutexCounterTakeGiveBack)->Threads(1)->Threads(8)->UseRealTime();

// The awaitable form, run to completion on one io_context per batch.
void BM_LimiterAcquireAwaitable(benchmark::State& state) {
  const auto limiter = shared_limiter();
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kBatch; ++i) {
            auto permit = co_await drevin::acquire_capacity(limiter, std::chrono::seconds(10));
            benchmark::DoNotOptimize(permit);
          }
        },
        asio::detached);
    io.run();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LimiterAcquireAwaitable);

// A limiter of one slot shared by eight tasks: releases wake waiters.
void BM_LimiterContended(benchmark::State& state) {
  constexpr int kTasks = 8;
  constexpr int kRounds = 200;
  for (auto _ : state) {
    asio::io_context io;
    auto limiter = drevin::new_capacity_limiter(1, 1, 1);
    for (int t = 0; t < kTasks; ++t) {
      asio::co_spawn(
          io,
          [limiter]() -> asio::awaitable<void> {
            for (int i = 0; i < kRounds; ++i) {
              auto permit = co_await drevin::acquire_capacity(limiter, std::chrono::seconds(60));
              benchmark::DoNotOptimize(permit);
            }
          },
          asio::detached);
    }
    io.run();
  }
  state.SetItemsProcessed(state.iterations() * kTasks * kRounds);
}
BENCHMARK(BM_LimiterContended);

}  // namespace

BENCHMARK_MAIN();
