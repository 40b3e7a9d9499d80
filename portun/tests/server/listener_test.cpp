/*
 * Checks how a listener gets its loopback port: the first free one of a range, or exactly the one
 * asked for, with an address-in-use error when none is left. The tests use real sockets. Each that
 * needs ports asks free_range for them, occupies some with hold or with a listener of its own, and
 * then looks at the port or error returned. An acceptor keeps its port only while it lives, so the
 * busy ones must outlast the call under test.
 */
#include "portun/src/server/listener.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace portun::server {
namespace {

// A range of ports far from the real one, so a running Nalvo does not matter.
PortRange free_range(std::uint16_t size) {
  // Find `size` consecutive free ports by probing.
  asio::io_context io;
  // For size 20 the first candidate is 42000 to 42019 and the next starts at 42097.
  for (std::uint16_t first = 42000; first < 60000; first += 97) {
    std::vector<tcp::acceptor> probes;
    bool all_free = true;
    for (std::uint16_t p = first; p < first + size; ++p) {
      tcp::acceptor a(io);
      boost::system::error_code ec;
      a.open(tcp::v4(), ec);
      a.bind({asio::ip::address_v4::loopback(), p}, ec);
      if (ec) {
        all_free = false;
        break;
      }
    }
    // Both ends belong to the range, hence the minus one: size 1 gives first equal to last.
    if (all_free) return {first, static_cast<std::uint16_t>(first + size - 1)};
  }
  ADD_FAILURE() << "no free port range";
  return {};
}

// The caller must keep the result, since destroying it frees the port.
tcp::acceptor hold(asio::io_context& io, std::uint16_t port) {
  tcp::acceptor a(io);
  a.open(tcp::v4());
  a.bind({asio::ip::address_v4::loopback(), port});
  a.listen();
  return a;
}

TEST(Listener, TakesTheFirstFreePortOfTheRange) {
  asio::io_context io;
  const auto range = free_range(20);
  auto listener = pick_listener_port(io, range);
  ASSERT_TRUE(listener.has_value());
  EXPECT_EQ(listener->port, range.first);
  EXPECT_EQ(listener->acceptor.local_endpoint().address().to_string(), "127.0.0.1");
}

TEST(Listener, SkipsBusyPortsUpToTheLastOfTheRange) {
  asio::io_context io;
  const auto range = free_range(20);
  std::vector<tcp::acceptor> busy;
  // Stops short of the last port, so 19 of the 20 are held.
  for (std::uint16_t p = range.first; p < range.last; ++p) busy.push_back(hold(io, p));
  auto listener = pick_listener_port(io, range);
  ASSERT_TRUE(listener.has_value());
  EXPECT_EQ(listener->port, range.last);
}

// A port the system picks would change the origin, and the stored data with
// it, on every run: a full range is an error instead.
TEST(Listener, AFullRangeIsAnErrorNotAnotherPort) {
  asio::io_context io;
  const auto range = free_range(20);
  std::vector<tcp::acceptor> busy;
  // The counter is wider than a port, so passing a last port of 65535 could not wrap it to 0.
  for (std::uint32_t p = range.first; p <= range.last; ++p) {
    busy.push_back(hold(io, static_cast<std::uint16_t>(p)));
  }
  auto listener = pick_listener_port(io, range);
  ASSERT_FALSE(listener.has_value());
  EXPECT_TRUE(listener.error() == std::errc::address_in_use) << listener.error().message();
}

TEST(Listener, BindsTheOnePortAskedForOrFails) {
  asio::io_context io;
  const auto range = free_range(1);
  auto listener = bind_listener(io, range.first);
  ASSERT_TRUE(listener.has_value());
  EXPECT_EQ(listener->port, range.first);
  EXPECT_EQ(listener->acceptor.local_endpoint().port(), range.first);
  auto second = bind_listener(io, range.first);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error() == std::errc::address_in_use) << second.error().message();
}

TEST(Listener, QuickRestartGetsThePortBack) {
  asio::io_context io;
  const auto range = free_range(1);
  {
    auto first = pick_listener_port(io, range);
    ASSERT_TRUE(first.has_value());
    // A connection accepted and closed by the server leaves TIME_WAIT behind.
    tcp::socket client(io);
    client.connect(first->acceptor.local_endpoint());
    // The connection already waits in the backlog, so this accept returns at once on the same
    // thread.
    auto server_side = first->acceptor.accept();
    // The side that closes first gets TIME_WAIT, so the server must close before the client.
    server_side.close();
    client.close();
  }
  auto again = pick_listener_port(io, range);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->port, range.first);
}

TEST(Listener, OnlyAnOpenListenerCanBeRegistered) {
  asio::io_context io;
  auto listener = pick_listener_port(io, free_range(1));
  ASSERT_TRUE(listener.has_value());
  // The result tests true on failure, so false here means registered.
  EXPECT_FALSE(register_listener(listener->acceptor));
  listener->acceptor.close();
  EXPECT_TRUE(register_listener(listener->acceptor));
}

}  // namespace
}  // namespace portun::server
