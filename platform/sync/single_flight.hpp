// Single-flight loading: concurrent callers asking for the same key share one run of
// a loader. The first caller (the leader) runs its loader; callers that arrive while
// it runs wait and receive a copy of the same outcome.
//
// FallibleSingleFlight: the loader yields std::expected<V, E>. An error reaches the
// leader and every waiter of that run and is not kept: the next caller loads again.
// SingleFlight: the loader yields V; the only failure is the caller's own cancellation.
//
// When the leader is cancelled before its loader produced a value, the load is not
// abandoned: the first waiter takes it over and runs its own loader (a grant of the
// load to a waiter that was itself cancelled meanwhile moves on to the next one).
// Waiters are cancelled individually without disturbing the load. A loader that
// throws for another reason passes the exception to its own caller and the load to
// the next waiter.
//
// `on_value` lets a cache publish the value before the run is unregistered, so a
// caller arriving just after the run ends finds the value instead of loading again.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/sync/wait_list.hpp"

namespace platform::sync {

// How a waiter's own cancellation is expressed in the error type of a fallible load.
// Specialise for error types that are not platform::Error<Kind>.
template <typename E>
struct CancelledError;

template <typename Kind>
struct CancelledError<Error<Kind>> {
  static Error<Kind> make() { return Error<Kind>{Kind::cancelled, "load cancelled"}; }
};

struct NoPublish {
  template <typename V>
  void operator()(const V&) const {}
};

template <typename K, typename V, typename E = Error<Errc>, typename Hash = std::hash<K>,
          typename Eq = std::equal_to<K>>
class FallibleSingleFlight {
 public:
  using Outcome = std::expected<V, E>;

  FallibleSingleFlight() = default;
  FallibleSingleFlight(const FallibleSingleFlight&) = delete;
  FallibleSingleFlight& operator=(const FallibleSingleFlight&) = delete;

  // `loader`: () -> asio::awaitable<Outcome>. `on_value`: (const V&) -> void, run by
  // whichever caller produced the value, before any waiter is released.
  template <typename Loader, typename OnValue = NoPublish>
  asio::awaitable<Outcome> run(const K& key, Loader loader, OnValue on_value = {});

  // Keys with a load running (tests and diagnostics).
  std::size_t in_flight() const {
    std::lock_guard lock(mutex_);
    return flights_.size();
  }

  // Callers waiting for the running load of `key` (tests and diagnostics).
  std::size_t waiting(const K& key) const {
    std::lock_guard lock(mutex_);
    auto it = flights_.find(key);
    return it == flights_.end() ? 0 : it->second->waiters.size();
  }

 private:
  struct Flight;

  // The right (and duty) to run the load of one flight. Dropped without finish(),
  // it hands the load to the first waiter, or ends the flight when nobody waits.
  class Baton {
   public:
    Baton() = default;
    Baton(FallibleSingleFlight* owner, std::shared_ptr<Flight> flight)
        : owner_(owner), flight_(std::move(flight)) {}
    Baton(Baton&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), flight_(std::move(other.flight_)) {}
    Baton& operator=(Baton&& other) noexcept {
      if (this != &other) {
        hand_over();
        owner_ = std::exchange(other.owner_, nullptr);
        flight_ = std::move(other.flight_);
      }
      return *this;
    }
    ~Baton() { hand_over(); }

    void finish(const Outcome& outcome) {
      if (auto* o = std::exchange(owner_, nullptr)) o->finish(*flight_, outcome);
      flight_.reset();
    }
    void hand_over() {
      if (auto* o = std::exchange(owner_, nullptr)) o->hand_over(flight_);
      flight_.reset();
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    FallibleSingleFlight* owner_ = nullptr;
    std::shared_ptr<Flight> flight_;
  };

  // What a waiter receives: the outcome, the load itself, or (the flight ended
  // without either) the advice to start over.
  struct Delivery {
    std::optional<Outcome> outcome;
    Baton baton;
  };

  struct Flight {
    explicit Flight(const K& k) : key(k) {}
    K key;
    detail::WaitList<Delivery> waiters;
    std::optional<Outcome> outcome;  // set when the run ended with an outcome
    bool abandoned = false;           // set when it ended without one
  };

  void finish(Flight& flight, const Outcome& outcome) {
    std::vector<detail::Waiter<Delivery>*> waiters;
    {
      std::lock_guard lock(mutex_);
      erase_locked(flight);
      flight.outcome = outcome;
      while (auto* w = flight.waiters.pop_front()) waiters.push_back(w);
    }
    for (auto* w : waiters) w->complete({}, Delivery{outcome, Baton{}});
  }

  void hand_over(const std::shared_ptr<Flight>& flight) {
    detail::Waiter<Delivery>* next;
    {
      std::lock_guard lock(mutex_);
      next = flight->waiters.pop_front();
      if (!next) {
        erase_locked(*flight);
        flight->abandoned = true;
        return;
      }
    }
    next->complete({}, Delivery{std::nullopt, Baton{this, flight}});
  }

  void erase_locked(Flight& flight) {
    auto it = flights_.find(flight.key);
    if (it != flights_.end() && it->second.get() == &flight) flights_.erase(it);
  }

  // Joins the running flight of `key`, or registers a new one and returns its baton.
  std::pair<std::shared_ptr<Flight>, Baton> join_or_lead(const K& key) {
    std::lock_guard lock(mutex_);
    auto it = flights_.find(key);
    if (it != flights_.end()) return {it->second, Baton{}};
    auto flight = std::make_shared<Flight>(key);
    flights_.emplace(key, flight);
    return {flight, Baton{this, flight}};
  }

  asio::awaitable<std::tuple<error_code, Delivery>> wait_for(Flight& flight) {
    try {
      co_return co_await detail::async_wait<Delivery>(
          mutex_, flight.waiters,
          [&flight]() -> std::optional<Delivery> {
            if (flight.outcome) return Delivery{flight.outcome, Baton{}};
            if (flight.abandoned) return Delivery{};
            return std::nullopt;
          },
          asio::as_tuple(asio::use_awaitable));
    } catch (const boost::system::system_error& e) {
      co_return std::tuple<error_code, Delivery>{e.code(), Delivery{}};
    }
  }

  template <typename Loader, typename OnValue>
  asio::awaitable<Outcome> lead(Baton baton, Loader& loader, OnValue& on_value);

  mutable std::mutex mutex_;
  std::unordered_map<K, std::shared_ptr<Flight>, Hash, Eq> flights_;
};

template <typename K, typename V, typename E, typename Hash, typename Eq>
template <typename Loader, typename OnValue>
asio::awaitable<typename FallibleSingleFlight<K, V, E, Hash, Eq>::Outcome>
FallibleSingleFlight<K, V, E, Hash, Eq>::run(const K& key, Loader loader, OnValue on_value) {
  for (;;) {
    auto [flight, baton] = join_or_lead(key);
    if (baton) co_return co_await lead(std::move(baton), loader, on_value);
    if (detail::is_cancelled(co_await asio::this_coro::cancellation_state)) {
      co_return std::unexpected(CancelledError<E>::make());
    }
    auto [ec, delivery] = co_await wait_for(*flight);
    if (ec) co_return std::unexpected(CancelledError<E>::make());
    if (delivery.outcome) co_return std::move(*delivery.outcome);
    if (!delivery.baton) continue;  // the flight ended without an outcome: start over
    // Handed the load while being cancelled: drop the baton, which moves it on.
    if (detail::is_cancelled(co_await asio::this_coro::cancellation_state)) {
      co_return std::unexpected(CancelledError<E>::make());
    }
    co_return co_await lead(std::move(delivery.baton), loader, on_value);
  }
}

template <typename K, typename V, typename E, typename Hash, typename Eq>
template <typename Loader, typename OnValue>
asio::awaitable<typename FallibleSingleFlight<K, V, E, Hash, Eq>::Outcome>
FallibleSingleFlight<K, V, E, Hash, Eq>::lead(Baton baton, Loader& loader, OnValue& on_value) {
  std::optional<Outcome> outcome;
  std::exception_ptr thrown;
  try {
    outcome.emplace(co_await loader());
  } catch (...) {
    thrown = std::current_exception();
  }
  bool cancelled = detail::is_cancelled(co_await asio::this_coro::cancellation_state);
  // A value is delivered even when it arrived together with a cancellation; an
  // error caused by the cancellation is not: a waiter takes the load over instead.
  if (!thrown && (outcome->has_value() || !cancelled)) {
    if (outcome->has_value()) on_value(**outcome);
    baton.finish(*outcome);
    co_return std::move(*outcome);
  }
  baton.hand_over();
  if (thrown && !cancelled) std::rethrow_exception(thrown);
  co_return std::unexpected(CancelledError<E>::make());
}

// The infallible form: the loader yields V; run() fails only with Errc::cancelled.
template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
class SingleFlight {
 public:
  template <typename Loader, typename OnValue = NoPublish>
  asio::awaitable<Result<V>> run(const K& key, Loader loader, OnValue on_value = {}) {
    co_return co_await inner_.run(
        key, [&loader]() -> asio::awaitable<Result<V>> { co_return co_await loader(); },
        std::move(on_value));
  }

  std::size_t in_flight() const { return inner_.in_flight(); }
  std::size_t waiting(const K& key) const { return inner_.waiting(key); }

 private:
  FallibleSingleFlight<K, V, Error<Errc>, Hash, Eq> inner_;
};

}  // namespace platform::sync
