/*
 * Checks which addresses count as the machine's own and when the list of them is read again. Most
 * cases inject a source function, and the refresh test also a manual clock, so neither the real
 * network nor real time matters; the last test reads the system's interfaces.
 */
#include "platform/outbound/local_addresses.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace platform::outbound {
namespace {

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;

// `make_address` throws on text that is no address, so a typo fails the test at once.
std::vector<ip::address> addresses(std::initializer_list<const char*> texts) {
  std::vector<ip::address> list;
  for (const char* t : texts) list.push_back(ip::make_address(t));
  return list;
}

TEST(LocalAddresses, EveryFormOfAnOwnAddressCounts) {
  LocalAddresses own({.source = [] { return addresses({"8.8.8.8", "2a00:1450::5", "::ffff:9.9.9.9"}); }});
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},        {"::ffff:8.8.8.8", true}, {"2a00:1450::5", true},
      {"9.9.9.9", true},        {"::ffff:9.9.9.9", true}, {"8.8.4.4", false},
      {"2a00:1450::6", false},  {"::8.8.8.8", false},
  };
  for (const auto& [text, own_address] : cases) EXPECT_EQ(own.contains(ip::make_address(text)), own_address) << text;
  // The zone of a scoped address names an interface, not another address.
  ip::address_v6 scoped(ip::make_address_v6("2a00:1450::5").to_bytes(), 3);
  EXPECT_TRUE(own.contains(ip::address(scoped)));
}

TEST(LocalAddresses, TheListIsReadAgainOnceItIsOlderThanTheRefreshPeriod) {
  auto clock = std::make_shared<platform::cache::ManualClock>();
  std::atomic<int> reads = 0;
  std::vector<ip::address> current = addresses({"8.8.8.8"});
  // The source captures `current` by reference, so assigning to it later changes what the next
  // read returns.
  LocalAddresses own({.source = [&] { ++reads; return current; }, .refresh = 30s, .clock = clock});
  EXPECT_TRUE(own.contains(ip::make_address("8.8.8.8")));
  current = addresses({"1.1.1.1"});  // the machine joined another network
  clock->advance(29s);
  EXPECT_TRUE(own.contains(ip::make_address("8.8.8.8")));
  EXPECT_FALSE(own.contains(ip::make_address("1.1.1.1")));
  EXPECT_EQ(reads, 1);
  // Now exactly 30s have passed: an age equal to the period already triggers a read, while 29s did
  // not.
  clock->advance(1s);
  EXPECT_TRUE(own.contains(ip::make_address("1.1.1.1")));
  EXPECT_FALSE(own.contains(ip::make_address("8.8.8.8")));
  EXPECT_EQ(reads, 2);
}

TEST(LocalAddresses, TheSystemListHoldsTheLoopbackInterface) {
  auto system = system_interface_addresses();
  EXPECT_NE(std::ranges::find(system, ip::make_address("127.0.0.1")), system.end());
  EXPECT_TRUE(LocalAddresses().contains(ip::make_address("127.0.0.1")));
}

}  // namespace
}  // namespace platform::outbound
