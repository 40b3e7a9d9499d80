/*
 * Keeps one table of fake names that the setup methods fill and the functions handed to clients
 * read. A lookup turns a name into its listed addresses, and connect_port() then swaps the
 * requested port for the one its fake listens on. The table is held by shared_ptr, so the returned
 * functions can outlive the TestNetwork, and its mutex guards it against clients on other threads.
 */
#include "testing/test_network.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace nalvo::testing {

namespace asio = boost::asio;

struct TestNetwork::Names {
  mutable std::mutex mutex;
  std::map<std::string, std::vector<asio::ip::address>, std::less<>> addresses;
  std::map<std::string, std::uint16_t, std::less<>> ports;
  std::map<std::string, std::size_t, std::less<>> lookups;
  std::set<std::string, std::less<>> unanswered;

  // Lowercases the name, so "CDN.Test" and "cdn.test" share one entry; every table access goes
  // through it. The unsigned char matters because std::tolower is undefined for negative values.
  std::string key(std::string_view name) const {
    std::string k(name);
    std::ranges::transform(k, k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return k;
  }
};

TestNetwork::TestNetwork() : names_(std::make_shared<Names>()) {}

TestNetwork::~TestNetwork() = default;

FakeService& TestNetwork::serve(std::vector<std::string> names, FakeOptions options) {
  options.names = names;
  // A std::list never moves its elements, so references returned earlier stay valid as more fakes
  // are added.
  FakeService& fake = fakes_.emplace_back(&ca_, std::move(options));
  std::lock_guard lock(names_->mutex);
  for (const auto& n : names) {
    names_->addresses[names_->key(n)] = {asio::ip::make_address("127.0.0.1")};
    names_->ports[names_->key(n)] = fake.port();
  }
  return fake;
}

void TestNetwork::map(std::string name, std::vector<asio::ip::address> addresses) {
  std::lock_guard lock(names_->mutex);
  // Leaves the ports table alone: a name without an entry there keeps the port the client asked
  // for.
  names_->addresses[names_->key(name)] = std::move(addresses);
}

void TestNetwork::leave_unanswered(std::string name) {
  std::lock_guard lock(names_->mutex);
  names_->unanswered.insert(names_->key(name));
}

void TestNetwork::route_to_port(std::string name, std::uint16_t port) {
  std::lock_guard lock(names_->mutex);
  names_->addresses[names_->key(name)] = {asio::ip::make_address("127.0.0.1")};
  names_->ports[names_->key(name)] = port;
}

client::Options TestNetwork::client_options(client::Options base) const {
  base.resolver = resolver();
  base.address_check = address_check();
  base.connect_port = connect_port();
  base.ca_pem = ca_pem();
  return base;
}

std::size_t TestNetwork::lookups(std::string_view name) const {
  std::lock_guard lock(names_->mutex);
  auto it = names_->lookups.find(names_->key(name));
  return it == names_->lookups.end() ? 0 : it->second;
}

client::Resolver TestNetwork::resolver() const {
  // The coroutine reads names through the lambda object, so the Resolver must stay alive until the
  // lookup finishes.
  return [names = names_](std::string host) -> asio::awaitable<platform::Result<std::vector<asio::ip::address>>> {
    boost::system::error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    // Address literals bypass the table and are not counted as lookups.
    if (!ec) co_return std::vector<asio::ip::address>{literal};
    std::lock_guard lock(names->mutex);
    auto key = names->key(host);
    // Counted before the outcome is known, so failed lookups show up in lookups() too.
    ++names->lookups[key];
    // Checked ahead of the addresses, so a served name can also be made to go unanswered.
    if (names->unanswered.contains(key)) {
      co_return platform::fail(platform::Errc::unavailable, "the resolver did not answer for " + host);
    }
    auto it = names->addresses.find(key);
    if (it == names->addresses.end()) {
      co_return platform::fail(platform::Errc::not_found, "no such name on the test network: " + host);
    }
    co_return it->second;
  };
}

client::AddressCheck TestNetwork::address_check() const {
  return [](const asio::ip::address& a) { return a.is_loopback(); };
}

std::function<std::uint16_t(std::string_view, std::uint16_t)> TestNetwork::connect_port() const {
  return [names = names_](std::string_view host, std::uint16_t port) -> std::uint16_t {
    std::lock_guard lock(names->mutex);
    auto it = names->ports.find(names->key(host));
    return it == names->ports.end() ? port : it->second;
  };
}

// Knows names given to serve(), map() or route_to_port(); one only left unanswered is not
// permitted.
bool TestNetwork::permits_host(std::string_view host) const {
  std::lock_guard lock(names_->mutex);
  return names_->addresses.contains(names_->key(host));
}

}  // namespace nalvo::testing
