// The stream engine as the player meets it, with every outside service
// faked on loopback:
//
//   nalvo_testbed [--media <folder>] [--data <folder>] [--provider <name>] [segment options]
//                 [--duration <seconds>] [--max-age <seconds>] [--faults <percent>[:<seed>]] [--fresh-sources]
//                 [--unended-vod]
//
// runs the engine's own router on 127.0.0.1 (an ephemeral port, printed on
// stdout as one line), its clients on the test network. A scripted provider
// (luna for anime requests, deva for movies and shows) answers every request
// with one source whose master playlist lives on a fake HLS origin over TLS,
// "https://cdn.fake-hls.net/ep1/master.m3u8", which serves the episode that
// ffmpeg made at start-up (or the one already in <folder>, see
// testbed_media.hpp; made there, --duration seconds long, when the folder
// holds none yet) and its two
// subtitle tracks; a fake image host serves the cover route (testbed_covers.hpp).
// The origin lets them be cached for a day, or for --max-age seconds (a short
// life keeps the engine asking). The segment options are in testbed_segments.hpp. The engine's data folder
// (its disk caches) is <folder> when --data names one, so a second run finds
// what the first stored; otherwise a temporary folder, removed at the end.
// With --provider, one of the program's own providers answers instead, led
// by its fake to the same episode (see testbed_providers.hpp). It runs until
// SIGTERM or SIGINT. Logs go to stderr, filtered by NALVO_LOG.
//
// For soaks: with --faults a fraction of the origin's replies fails
// (testbed_faults.hpp); with --fresh-sources the provider names the master
// under a new address ("?token=N") on every resolution, as providers with
// signed addresses do, so a source refreshed after a failure is a new one
// rather than the master the refresh has just barred. With --unended-vod the
// episode's media playlists declare themselves VOD but never end, as some
// providers' do (testbed_segments.hpp).
//
//   curl "http://127.0.0.1:$PORT/stream/info?anilist_id=21&episode=1&language=sub"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "platform/http/server.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sys/system_info.hpp"
#include "testing/stub_providers.hpp"
#include "testing/test_network.hpp"
#include "testing/testbed/testbed_covers.hpp"
#include "testing/testbed/testbed_faults.hpp"
#include "testing/testbed/testbed_media.hpp"
#include "testing/testbed/testbed_segments.hpp"
#include "testing/testbed/testbed_providers.hpp"
#include "velto/src/engine/engine.hpp"
#include "velto/src/layers/deadline.hpp"
#include "velto/src/upstream/clients.hpp"
#include "velto/src/upstream/http_date.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace http = platform::http;
using nalvo::testing::StubProviders;
using nalvo::testing::TestNetwork;
using velto::StreamProvider;

constexpr std::string_view kOriginName = "cdn.fake-hls.net";
constexpr std::string_view kEpisodePath = "/ep1/";

// Every file of the episode under "/ep1/", as an origin serves it: dated and
// cacheable for `max_age` seconds, as media CDNs answer, so the engine's
// caches keep it; a fraction of replies fails when `faults` says so.
void serve_episode(nalvo::testing::FakeService& origin, const fs::path& folder, unsigned max_age,
                   const nalvo::testing::OriginFaults& faults) {
  const std::string date = velto::upstream::format_http_date(std::chrono::system_clock::now());
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = std::string(kEpisodePath) + fs::relative(entry.path(), folder).generic_string();
    nalvo::testing::Reply reply{.status = 200,
                                .headers = {{"Content-Type", std::string(nalvo::testing::media_content_type(entry.path()))},
                                            {"Date", date},
                                            {"Cache-Control", "max-age=" + std::to_string(max_age)}},
                                .body = nalvo::testing::read_media_file(entry.path())};
    origin.route("GET", path).handle(faults.serving(std::move(reply)));
  }
}

std::string origin_url(std::string_view path) {
  return "https://" + std::string(kOriginName) + std::string(kEpisodePath) + std::string(path);
}

// What the scripted provider finds: the master still to be checked by the
// engine's readiness step, two subtitle tracks, marks and languages. A
// non-zero `token` goes into the master's address.
velto::ResolvedSource episode_source(StreamProvider provider, std::uint64_t token = 0) {
  const std::string master = origin_url("master.m3u8") + (token ? "?token=" + std::to_string(token) : "");
  velto::ResolvedSource source = nalvo::testing::bare_candidate(provider, master);
  source.candidate_key = "testbed-ep1";
  source.tracks = {
      {.src = origin_url("subs/en.srt"), .label = "English", .language = "en", .kind = "subtitles",
       .default_track = true},
      {.src = origin_url("subs/ja.ass"), .label = "Japanese", .language = "ja", .kind = "subtitles"},
  };
  source.details.duration = 6.0;
  source.details.intro = velto::SkipRange{0.0, 1.0};
  source.details.outro = velto::SkipRange{5.0, 6.0};
  source.details.languages = {"en", "ja"};
  return source;
}

void script_providers(StubProviders& stubs) {
  for (auto provider : {StreamProvider::FramexAnime, StreamProvider::Megavid, StreamProvider::Movy,
                        StreamProvider::FramexMovie0}) {
    stubs[provider].fail(velto::StreamErrorKind::NotFound);
  }
  stubs[StreamProvider::Megaplay].succeed(episode_source(StreamProvider::Megaplay));
  stubs[StreamProvider::FramexTitle].succeed(episode_source(StreamProvider::FramexTitle));
}

// The scripted providers that find the episode stand for configured ones:
// the engine sees an address for each (never reached: the stubs answer).
std::map<std::string, std::string, std::less<>> scripted_provider_environment() {
  return {{"NALVO_ENDPOINT_MEGAPLAY_SITE", "https://megaplay.fake-scripted.net/"},
          {"NALVO_ENDPOINT_TITLES_API", "https://titles.fake-scripted.net/"}};
}

asio::awaitable<velto::Result<velto::ResolvedSource>> found_at_once(velto::ResolvedSource source) { co_return source; }

// The stubs' table, where the providers that find the episode hand out a new
// master address on each call when `fresh` says so.
velto::ProviderTable provider_table(StubProviders& stubs, bool fresh) {
  auto table = stubs.table();
  if (!fresh) return table;
  auto issued = std::make_shared<std::atomic<std::uint64_t>>(0);
  for (auto provider : {StreamProvider::Megaplay, StreamProvider::FramexTitle}) {
    // The address is chosen in the call, not in the coroutine, which would
    // otherwise reach the captures after the call has returned.
    table[velto::provider_index(provider)] = [issued](const velto::ProviderContext&, const velto::StreamRequest&,
                                                      StreamProvider found) {
      return found_at_once(episode_source(found, ++*issued));
    };
  }
  return table;
}

// The engine's two clients on the test network: the same resolver, cache and
// policy code as the program's, with the fake names and the test CA.
velto::ClientFactory test_network_clients(const TestNetwork& network) {
  return [&network](const velto::EngineTuning& tuning, const std::vector<asio::any_io_executor>& loops,
                    platform::outbound::DnsCache& dns) -> platform::Result<velto::EngineClients> {
    const auto outbound = platform::outbound::OutboundNetwork::injected(dns, network);
    auto media = velto::upstream::media_client(loops, tuning.pool_idle_timeout_secs,
                                               static_cast<std::size_t>(tuning.pool_max_idle_per_host), outbound);
    if (!media) return platform::fail(platform::Errc::internal, media.error().message);
    auto api = velto::upstream::api_client(loops.front(), tuning.pool_idle_timeout_secs, outbound);
    if (!api) return platform::fail(platform::Errc::internal, api.error().message);
    return velto::EngineClients{nullptr, std::make_shared<platform::client::Client>(std::move(*api)),
                                std::make_shared<platform::client::Client>(std::move(*media))};
  };
}

void install_stderr_log() {
  std::optional<platform::log::Filter> filter;
  if (const char* text = std::getenv(platform::log::kFilterVariable)) filter = platform::log::Filter::parse(text);
  if (!filter) filter = platform::log::Filter::parse("velto=warn,platform=warn");
  platform::log::install(std::move(*filter), std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

int fail(std::string_view what) {
  std::cerr << "nalvo_testbed: " << what << "\n";
  return 1;
}

struct Options {
  std::optional<fs::path> media;
  std::optional<fs::path> data;
  nalvo::testing::SegmentOptions segments;
  std::optional<std::string> provider;
  unsigned duration = 6;
  unsigned max_age = 86'400;
  nalvo::testing::FaultPlan faults;
  bool fresh_sources = false;
};

// The options that take no value: --fresh-sources and the segment origin's.
nalvo::testing::OptionTaken take_flag(Options& options, std::string_view name) {
  using nalvo::testing::OptionTaken;
  if (name != "--fresh-sources") return nalvo::testing::take_segment_flag(options.segments, name);
  if (options.fresh_sources) return OptionTaken::bad;
  options.fresh_sources = true;
  return OptionTaken::yes;
}

// Each option takes one value (the flags above none); an unknown or repeated option, or a value out
// of shape, is a usage error.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  std::set<std::string_view> seen;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (const auto flag = take_flag(options, name); flag != nalvo::testing::OptionTaken::no) {
      if (flag == nalvo::testing::OptionTaken::bad) return std::nullopt;
      --i;  // takes no value
      continue;
    }
    if (name == "--duration" || name == "--max-age" || name == "--faults") {
      if (!seen.insert(name).second || i + 1 >= argc) return std::nullopt;
      const std::string_view value = argv[i + 1];
      if (name == "--faults") {
        auto plan = nalvo::testing::parse_fault_plan(value);
        if (!plan) return std::nullopt;
        options.faults = *plan;
        continue;
      }
      char* end = nullptr;
      const unsigned long seconds = std::strtoul(argv[i + 1], &end, 10);
      if (value.empty() || *end != '\0' || seconds < 1 || seconds > 86'400) return std::nullopt;
      (name == "--duration" ? options.duration : options.max_age) = static_cast<unsigned>(seconds);
      continue;
    }
    if (name == "--provider" && !options.provider && i + 1 < argc) {
      options.provider = argv[i + 1];
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const auto taken = nalvo::testing::take_segment_option(options.segments, name, argv[i + 1]);
    if (taken == nalvo::testing::OptionTaken::bad) return std::nullopt;
    if (taken == nalvo::testing::OptionTaken::yes) continue;
    std::optional<fs::path>* slot = name == "--media" ? &options.media : name == "--data" ? &options.data : nullptr;
    if (slot == nullptr || slot->has_value() || i + 1 >= argc) return std::nullopt;
    *slot = fs::absolute(argv[i + 1]);
  }
  return options;
}

sigset_t stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  return stop;
}

}  // namespace

int main(int argc, char** argv) {
  // As in the program: a reader that hangs up mid-reply (sendfile has no
  // MSG_NOSIGNAL) costs its connection, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signal waits for sigwait.
  const sigset_t stop = stop_signals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  install_stderr_log();
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: nalvo_testbed [--media <folder>] [--data <folder>] [--provider <"
              << nalvo::testing::testbed_provider_names()
              << ">] [--origin-info <file>] [--slow-segments <ms>] [--big-segments <r>] [--segments <n>]"
                 " [--prefetch <n>] [--client-limits <n>] [--workers <n>] [--duration <seconds>]"
                 " [--max-age <seconds>] [--faults <percent>[:<seed>]] [--fresh-sources] [--unended-vod]\n";
    return 2;
  }

  // The engine's data folder is its working directory; the episode is made
  // in the scratch folder unless one is given.
  auto scratch = nalvo::testing::TemporaryFolder::create();
  if (!scratch) return fail(scratch.error());
  const fs::path media = options->media.value_or(scratch->path() / "media");
  const fs::path data = options->data.value_or(scratch->path());
  std::error_code ec;
  fs::create_directories(data, ec);
  fs::current_path(data, ec);
  if (ec) return fail("cannot enter " + data.string() + ": " + ec.message());
  if (!fs::is_regular_file(media / "master.m3u8")) {
    fs::create_directories(media, ec);
    if (ec) return fail("cannot create " + media.string() + ": " + ec.message());
    if (auto written = nalvo::testing::make_testbed_media(media, options->duration); !written) {
      return fail(written.error());
    }
  }

  const nalvo::testing::OriginFaults faults(options->faults);
  if (options->faults.percent > 0) {
    std::cerr << "nalvo_testbed: faults in " << faults.percent() << " % of origin replies, seed " << faults.seed()
              << std::endl;
  }
  TestNetwork network;
  auto& origin = network.serve({std::string(kOriginName)});
  serve_episode(origin, media, options->max_age, faults);
  auto segment_origin = nalvo::testing::SegmentOrigin::start(origin, media, kEpisodePath, options->segments,
                                                            faults, options->max_age);
  if (!segment_origin) return fail(segment_origin.error());
  nalvo::testing::serve_testbed_covers(network);
  StubProviders stubs;
  script_providers(stubs);
  std::optional<nalvo::testing::TestbedProvider> real;
  if (options->provider) {
    auto served = nalvo::testing::serve_testbed_provider(*options->provider, network, {media, origin_url("")});
    if (!served) return fail(served.error());
    real = std::move(*served);
  }

  platform::runtime::Runtime runtime(static_cast<unsigned>(options->segments.workers.value_or(2)));
  auto environment = nalvo::testing::segment_environment(options->segments);
  environment.merge(nalvo::testing::testbed_cover_environment());
  if (real) environment.merge(real->env);
  else environment.merge(scripted_provider_environment());
  auto router = runtime.block_on(velto::start_stream_engine({
      .executor = runtime.executor(),
      .loops = runtime.loop_executors(),
      .blocking = runtime.blocking_pool(),
      .system = std::make_shared<platform::sys::LinuxSystemInfo>(),
      .env = platform::env::table_lookup(environment),
      .clients = test_network_clients(network),
      .providers = [&stubs, &real, fresh = options->fresh_sources] {
        return real ? real->providers : provider_table(stubs, fresh);
      },
  }));
  if (!router) return fail(router.error().message);
  auto app = std::move(*router).into_handler();
  if (!app) return fail(app.error().message);

  asio::ip::tcp::acceptor acceptor(runtime.io(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  asio::co_spawn(runtime.io(),
                 http::serve(std::move(acceptor), std::move(*app), {.body_idle_timeout = velto::kServerBodyIdle},
                             [&runtime] { return runtime.next_executor(); }),
                 asio::detached);
  std::cout << port << std::endl;

  int signal = 0;
  sigwait(&stop, &signal);
  runtime.shutdown();
  return 0;
}
