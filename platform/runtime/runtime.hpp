// The asynchronous runtime: one event loop per processor, each run by its own
// thread, and a separate pool for blocking file-system work.
//
// Connections are spread over the loops round-robin and stay on theirs, so a
// request is read, handled and answered on one thread without hand-offs; a
// single loop shared by every thread wakes a different thread for each step
// and costs more than it gains on loopback traffic. Everything shared between
// connections is thread-safe anyway, so work may run on any loop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/runtime/blocking_pool.hpp"

namespace platform::runtime {

namespace asio = boost::asio;

class Runtime {
 public:
  // `workers` 0 means one per logical processor.
  explicit Runtime(unsigned workers = 0);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // shuts down

  // The first loop: start-up, listeners and background tasks run here.
  asio::io_context& io() { return *loops_.front(); }
  asio::any_io_executor executor() { return io().get_executor(); }
  // The loop for the next connection (round-robin).
  asio::any_io_executor next_executor();
  // Every loop's executor, the first first.
  std::vector<asio::any_io_executor> loop_executors();
  BlockingPool& blocking_pool() { return blocking_; }

  // Runs `task` on the runtime and blocks the calling thread until it ends.
  template <typename T>
  T block_on(asio::awaitable<T> task) {
    return asio::co_spawn(io(), std::move(task), asio::use_future).get();
  }

  // Stops every loop: tasks are dropped where they are suspended. Waits for
  // blocking jobs that already run. Idempotent.
  void shutdown();

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<WorkGuard> work_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
  BlockingPool blocking_;
  bool stopped_ = false;
};

// Runs `job` on `pool` and resumes the caller on its own executor with the result.
// The job itself cannot be interrupted once it runs; a cancelled caller simply
// never sees its result.
template <typename F>
auto run_blocking(BlockingPool& pool, F job) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto caller = co_await asio::this_coro::executor;
  // Named apart from the co_await: built inside it, the captured strand's
  // state is released one time too many (COMPILER_HAZARDS.md, 1).
  auto initiation = [&pool, caller](auto handler, F job) mutable {
    pool.post([handler = std::move(handler), job = std::move(job), caller]() mutable {
      R result = job();
      asio::post(caller, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(std::move(initiation),
                                                                                 asio::use_awaitable, std::move(job));
}

}  // namespace platform::runtime
