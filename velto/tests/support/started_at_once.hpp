// How many pieces of work a bounded runner starts at once, seen from the
// fake services: the work runs until `started()` (what the fakes were asked,
// each piece once) reaches `bound`, and a little longer, room for one more
// request were the bound not kept; then it is dropped and the count taken.
// The work's own requests should never answer in that time.
#pragma once

#include "platform/sync/waits.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <variant>

namespace velto_test {

template <typename T>
boost::asio::awaitable<std::size_t> started_at_once(boost::asio::awaitable<T> work,
                                                    std::function<std::size_t()> started, std::size_t bound) {
  using namespace boost::asio::experimental::awaitable_operators;
  using namespace std::chrono_literals;
  auto watch = [&]() -> boost::asio::awaitable<std::size_t> {
    for (int i = 0; i < 500 && started() < bound; ++i) co_await platform::sync::sleep_for(20ms);
    co_await platform::sync::sleep_for(300ms);
    co_return started();
  };
  auto ended = co_await (std::move(work) || watch());
  // Work that ended first started fewer than it should have been able to.
  co_return ended.index() == 1 ? std::get<1>(ended) : 0;
}

}  // namespace velto_test
