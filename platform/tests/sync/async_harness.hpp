// Runs coroutines on an io_context with a chosen number of threads while the test
// thread orchestrates: it spawns tasks (each on its own strand, as connections run),
// cancels them through their cancellation slot, runs code on a task's strand, and
// waits for conditions. Waits poll a predicate with a generous cap that only guards
// against a hang; nothing here measures time.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace platform::test {

namespace asio = boost::asio;

class Harness {
 public:
  using Strand = asio::strand<asio::io_context::executor_type>;

  struct Task {
    explicit Task(Strand s) : strand(std::move(s)) {}
    Strand strand;
    asio::cancellation_signal signal;
    std::atomic<bool> done{false};
  };
  using TaskPtr = std::shared_ptr<Task>;

  explicit Harness(unsigned threads) : work_(io_.get_executor()) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  Harness(const Harness&) = delete;
  ~Harness() { finish(); }

  asio::io_context& io() { return io_; }
  Strand strand() { return asio::make_strand(io_); }

  // Starts `make()` (an asio::awaitable<void>) on a fresh strand.
  template <typename Make>
  TaskPtr spawn(Make make) {
    return spawn_on(strand(), std::move(make));
  }

  // Starts `make()` on `s`, which other tasks may share.
  template <typename Make>
  TaskPtr spawn_on(Strand s, Make make) {
    auto task = std::make_shared<Task>(std::move(s));
    // co_spawn keeps the function object alive while its coroutine runs.
    asio::co_spawn(task->strand, std::move(make),
                   asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr e) {
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         ADD_FAILURE() << "task threw: " << ex.what();
                       }
                     }
                     task->done.store(true);
                   }));
    return task;
  }

  // Runs `fn` on the task's strand, so it cannot interleave with the task's own steps.
  template <typename F>
  void on_strand(const TaskPtr& task, F fn) {
    asio::post(task->strand, std::move(fn));
  }

  // Asks the task to stop, the way a parent coroutine or a deadline would.
  void cancel(const TaskPtr& task) {
    on_strand(task, [task] { task->signal.emit(asio::cancellation_type::terminal); });
  }

  // Waits on the test thread until `pred()` holds; fails the test if it never does.
  template <typename Pred>
  bool wait_until(Pred pred) {
    auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > cap) {
        ADD_FAILURE() << "condition never became true";
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  }

  bool wait_done(const TaskPtr& task) {
    return wait_until([&] { return task->done.load(); });
  }
  bool wait_all(const std::vector<TaskPtr>& tasks) {
    return wait_until([&] {
      for (auto& t : tasks)
        if (!t->done.load()) return false;
      return true;
    });
  }

  // Lets the io_context run out of work and joins its threads.
  void finish() {
    work_.reset();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Suspends the calling coroutine once, letting other handlers run.
inline asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// The thread counts every async test runs with: a single-threaded io_context and a
// multi-threaded one.
inline const auto kThreadCounts = ::testing::Values(1u, 4u);

}  // namespace platform::test
