// Throughput of the outbound client: a 256 MiB body streamed over TLS from a
// loopback fake, read piece by piece and dropped, beside the same transfer
// made by the curl command-line program in the same run. Prints both rates
// and their ratio (the goal is at least 0.9).
//
//   client_throughput [MiB] [rounds] [client body buffer KiB]
#include "platform/client/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "testing/test_network.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace asio = boost::asio;
namespace client = platform::client;
using Clock = std::chrono::steady_clock;

// The name is used three times: the fake serves it, the URL carries it, and curl's --resolve
// option ties it to the loopback address.
constexpr const char* kName = "media.fake-bench.net";

// A failed transfer is reported as a zero Sample. Its byte count then differs from the requested
// size, which is how main notices the failure.
struct Sample {
  std::uint64_t bytes = 0;
  double seconds = 0;
  // Bytes per second divided by 1,048,576: 268,435,456 bytes in 0.5 s give 512. Zero seconds give
  // 0 rather than a division by zero.
  double mib_per_second() const { return seconds > 0 ? bytes / seconds / (1 << 20) : 0; }
};

// Blocks the calling thread until the coroutine has finished on the runtime. That wait keeps the
// by-reference captures alive, so call it from a thread the runtime does not need.
Sample through_client(platform::runtime::Runtime& runtime, const client::Client& c, const std::string& url) {
  auto task = [&]() -> asio::awaitable<Sample> {
    auto start = Clock::now();
    auto response = co_await c.send(client::Request{"GET", url});
    if (!response) {
      fmt::print(stderr, "client: {}\n", response.error().message);
      co_return Sample{};
    }
    std::uint64_t bytes = 0;
    for (;;) {
      // Two layers to check: an outer error means the transfer broke, while a good result holding
      // no piece means the body has ended.
      auto piece = co_await response->body.next();
      if (!piece) {
        fmt::print(stderr, "client: {}\n", piece.error().message);
        co_return Sample{};
      }
      if (!*piece) break;
      bytes += (*piece)->size();
    }
    co_return Sample{bytes, std::chrono::duration<double>(Clock::now() - start).count()};
  };
  return asio::co_spawn(asio::make_strand(runtime.io()), task(), asio::use_future).get();
}

Sample through_curl_program(const std::string& url, std::uint16_t port, const std::string& ca_file) {
  // The URL keeps its host name, so curl checks the certificate against that name while connecting
  // to loopback. Doubled braces come out of fmt as single ones, as curl's write-out variables
  // need.
  std::string command = fmt::format(
      "curl --silent --show-error --noproxy '*' --cacert '{}' --resolve {}:{}:127.0.0.1 "
      "--output /dev/null --write-out '%{{size_download}} %{{time_total}}' '{}'",
      ca_file, kName, port, url);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return Sample{};
  Sample s;
  // Both numbers must parse; otherwise the Sample is reset, so a half-read result is not kept.
  if (std::fscanf(pipe, "%lu %lf", &s.bytes, &s.seconds) != 2) s = Sample{};
  ::pclose(pipe);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  client::Options options;
  // KiB to bytes: 64 becomes 65,536. Without the argument the client's own default stays.
  if (argc > 3) options.body_buffer = std::strtoull(argv[3], nullptr, 10) << 10;
  const std::uint64_t size = mib << 20;

  platform::runtime::Runtime runtime{2};
  nalvo::testing::TestNetwork network;
  auto& fake = network.serve({kName});
  fake.route("GET", "/media").reply(200).generated(size);
  const std::string url = fake.url(kName, "/media", true);

  auto ca_file = std::filesystem::temp_directory_path() / fmt::format("nalvo-bench-ca-{}.pem", ::getpid());
  // The temporary stream closes at the end of this statement, so the certificate is written out
  // before curl, a separate process, opens the file.
  std::ofstream(ca_file) << network.ca_pem();

  auto c = client::Client::create(runtime.executor(), network.client_options(options));
  if (!c) {
    fmt::print(stderr, "client: {}\n", c.error().message);
    return 1;
  }

  // Rounds alternate so both see the same machine load; the best of each counts.
  Sample best_client, best_curl;
  for (int i = 0; i < rounds; ++i) {
    Sample ours = through_client(runtime, *c, url);
    Sample theirs = through_curl_program(url, fake.port(), ca_file.string());
    // A short transfer would make the rates incomparable, so one bad round ends the run, after
    // removing the certificate file.
    if (ours.bytes != size || theirs.bytes != size) {
      fmt::print(stderr, "incomplete transfer: client {} bytes, curl {} bytes of {}\n", ours.bytes, theirs.bytes, size);
      std::filesystem::remove(ca_file);
      return 1;
    }
    if (ours.mib_per_second() > best_client.mib_per_second()) best_client = ours;
    if (theirs.mib_per_second() > best_curl.mib_per_second()) best_curl = theirs;
  }
  std::filesystem::remove(ca_file);

  double ratio = best_client.mib_per_second() / best_curl.mib_per_second();
  fmt::print("client_throughput: {} MiB over TLS from a loopback fake, best of {}\n", mib, rounds);
  fmt::print("  nalvo client   {:8.1f} MiB/s\n", best_client.mib_per_second());
  fmt::print("  curl program   {:8.1f} MiB/s\n", best_curl.mib_per_second());
  // Missing the goal changes only this text; the exit status is still 0.
  fmt::print("  ratio          {:8.2f}  (goal >= 0.90) {}\n", ratio, ratio >= 0.9 ? "ok" : "BELOW GOAL");
  return 0;
}
