#include "nalvo_desktop/src/main/startup.hpp"

#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "nalvo_desktop/src/main/instance_claim.hpp"
// For the hand-over signal only: the shell itself lives in the window module.
#include "nalvo_desktop/src/shell/shell.hpp"
#include "nalvo_desktop/src/window/window_loader.hpp"
#include "platform/base/env.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"
#include "platform/log/settings.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sys/data_folder.hpp"
#include "platform/sys/system_info.hpp"
#include "portun/src/assets/embedded_assets.hpp"
#include "portun/src/server/app.hpp"
#include "portun/src/server/listener.hpp"
#include "velto/src/layers/deadline.hpp"

namespace nalvo_desktop {

namespace asio = boost::asio;
namespace http = platform::http;

namespace {

// The form an operating-system error takes on the "Error: " line.
std::string os_error_debug(const std::error_code& ec) {
  return "Os { code: " + std::to_string(ec.value()) + ", message: \"" + ec.message() + "\" }";
}

// A message in double quotes with the usual escapes.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

int fail_with(const std::string& debug_form) {
  platform::log::flush();
  std::fprintf(stderr, "Error: %s\n", debug_form.c_str());
  return 1;
}

// The address is on this line and nowhere else, so no log filter hides it:
// a user who silenced the info lines still learns where the pages are.
// Written once, at once, for whoever reads the output through a pipe.
void print_serving_line(const std::string& app_address) {
  platform::log::announce("nalvo_desktop", "serving Nalvo at " + app_address);
}

// A NALVO_LOG that is no filter is named once, with the filter that applies
// instead, rather than dropped without a word.
void warn_of_unreadable_log_filter(const platform::log::Settings& settings) {
  if (!settings.unreadable_filter) return;
  platform::log::warn("nalvo_desktop",
                      std::string(platform::log::kFilterVariable) + " is not a log filter: " +
                          settings.unreadable_filter->reason + "; the default applies",
                      platform::log::kv("value", quoted_text(settings.unreadable_filter->value)),
                      platform::log::kv("default", platform::log::kDefaultFilter));
}

std::string app_address(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// What a second start says of the running instance. No address: the root
// refuses a browser without the secret, and the secret is printed by the
// running instance alone.
std::string running_instance_words(const RunningInstance& running) {
  const std::string pid = std::to_string(running.pid);
  if (!running.mode) {
    return "Nalvo already runs on this data folder (pid " + pid +
           "): its window comes to the front, or, when it runs --headless, its output shows the serving line again";
  }
  if (*running.mode == RunMode::headless) {
    return "Nalvo already runs headless on this data folder (pid " + pid +
           "); its serving line, with the address to open, is printed again in its output";
  }
  return "Nalvo already runs on this data folder (pid " + pid + "); its window comes to the front";
}

// A second start on a data folder in use: the running instance shows its
// window (headless, prints its serving line again) and this one ends, as a
// user who starts the program twice expects.
int hand_over(const RunningInstance& running) {
  if (running.pid > 0) ::kill(running.pid, shell::kShowWindowSignal);
  platform::log::info("nalvo_desktop", running_instance_words(running), platform::log::kv("pid", running.pid));
  platform::log::flush();
  return 0;
}

sigset_t show_window_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, shell::kShowWindowSignal);
  return set;
}

// The show-window signal is taken by sigwait (headless) or by the window's
// handler, never by a thread of the server: it is blocked here, before any
// thread starts, and every thread made later inherits the block.
void hold_show_window_signal() {
  const sigset_t set = show_window_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The window's own thread takes the signal from here on. One that came
// before the window exists is dropped (the disposition is still "ignore").
void release_show_window_signal() {
  const sigset_t set = show_window_signal_set();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Headless, the show-window signal asks for the serving line again: a user
// who lost the first output learns the address to open without a restart.
[[noreturn]] void serve_headless(const std::string& hand_over_address) {
  print_serving_line(hand_over_address);
  platform::log::flush();
  const sigset_t set = show_window_signal_set();
  for (;;) {
    int signal = 0;
    if (::sigwait(&set, &signal) != 0) continue;
    print_serving_line(hand_over_address);
    platform::log::flush();
  }
}

// The port of this data folder's origin: the one recorded by an earlier run,
// or for a folder that never served, the first free one of the range (which
// the caller records). A recorded port that is taken is an error: serving elsewhere
// would show the user a Nalvo without their history and settings.
std::expected<portun::server::Listener, std::string> listen_on_own_port(asio::io_context& io,
                                                                        const InstanceClaim& claim) {
  if (const auto port = claim.recorded_port()) {
    auto listener = portun::server::bind_listener(io, *port);
    if (listener) return std::move(*listener);
    return std::unexpected("port " + std::to_string(*port) + " of 127.0.0.1 is taken by another program (" +
                           listener.error().message() +
                           "); Nalvo's pages keep their history and settings on that port, so it does not move "
                           "to another: close that program and start Nalvo again");
  }
  const portun::server::PortRange range;
  auto listener = portun::server::pick_listener_port(io, range);
  if (!listener) {
    return std::unexpected("no port of 127.0.0.1 from " + std::to_string(range.first) + " to " +
                           std::to_string(range.last) + " is free (" + listener.error().message() + ")");
  }
  return std::move(*listener);
}

// Whether any of `args` is one of `names` exactly.
bool has_argument(std::span<char*> args, std::initializer_list<std::string_view> names) {
  return std::ranges::any_of(args, [&](const char* arg) {
    return arg != nullptr && std::ranges::find(names, std::string_view(arg)) != names.end();
  });
}

std::span<const std::byte> logo_png() {
  for (const auto& asset : portun::assets::embedded_assets()) {
    if (asset.path.starts_with("assets/nalvo-logo-")) return asset.data;
  }
  return {};
}

}  // namespace

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    // An unlimited hard limit cannot be taken literally (the kernel caps
    // descriptors at fs.nr_open): the soft limit then stays where it is.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::error_code start_serving(platform::runtime::Runtime& runtime,
                              portun::server::tcp::acceptor& acceptor, http::Handler app,
                              http::ServerLimits limits) {
  if (auto ec = portun::server::register_listener(acceptor)) return ec;
  asio::co_spawn(runtime.io(),
                 http::serve(std::move(acceptor), std::move(app), std::move(limits),
                             [&runtime] { return runtime.next_executor(); }),
                 asio::detached);
  return {};
}

bool help_requested(std::span<char*> args) {
  return has_argument(args.subspan(args.empty() ? 0 : 1), {"--help", "-h"});
}

std::string_view usage_text() {
  return R"(Usage: nalvo [--headless]

Nalvo browses and plays movies, shows and anime. It serves its pages on
127.0.0.1 and opens its window on them.

  --headless   serve only, without a window; the address to open in a
               browser on this machine is on the "serving Nalvo at" line
               of the log, new at each start
  --help, -h   print this text and exit

Outside services (catalogue, streaming providers, ...) are named with
NALVO_ENDPOINT_<NAME> environment variables; until they are, the parts of
the app that need them have nothing to show. The README lists every variable,
where the data folder is, and how to get something playable.
)";
}

bool headless_requested(std::span<char*> args) { return has_argument(args, {"--headless"}); }

int run(std::span<char*> args, std::span<const std::byte> window_module) {
  if (help_requested(args)) {
    std::fputs(std::string(usage_text()).c_str(), stdout);
    return 0;
  }
  const auto log_settings =
      platform::log::settings_from(platform::env::process_lookup(), platform::log::stdout_is_terminal());
  if (!platform::log::install_process_logger(log_settings)) {
    std::fprintf(stderr, "Unable to install global subscriber\n");
    return 1;
  }
  warn_of_unreadable_log_filter(log_settings);

  const auto environment = platform::sys::DataFolderEnvironment::from_process();
  const auto data_folder = platform::sys::data_folder(environment);
  if (data_folder.relative_data_home) {
    platform::log::warn("nalvo_desktop", "XDG_DATA_HOME is not an absolute folder; it is passed over",
                        platform::log::kv("value", quoted_text(*data_folder.relative_data_home)),
                        platform::log::kv("data_folder", data_folder.path.string()));
  }
  if (auto prepared = platform::sys::prepare_data_folder(data_folder, environment.user); !prepared) {
    if (prepared.error().refused.empty()) return fail_with(os_error_debug(prepared.error().os));
    platform::log::error("nalvo_desktop", "data folder refused",
                         platform::log::kv("reason", prepared.error().refused));
    return fail_with(quoted_text(prepared.error().refused));
  }

  // A second start may signal as soon as the folder is claimed; until there is
  // a window to show, the signal must not end the process.
  std::signal(shell::kShowWindowSignal, SIG_IGN);
  hold_show_window_signal();
  const auto mode = headless_requested(args) ? RunMode::headless : RunMode::window;
  auto instance = claim_instance("instance");
  if (!instance) return fail_with(os_error_debug(instance.error()));
  if (const auto* running = std::get_if<RunningInstance>(&*instance)) return hand_over(*running);
  const auto& claim = std::get<InstanceClaim>(*instance);

  const auto open_files = raise_open_file_limit();
  platform::log::debug("nalvo_desktop", "open-file limit",
                       platform::log::kv("limit", open_files),
                       platform::log::kv("connections", http::connection_cap(open_files)));

  platform::runtime::Runtime runtime;

  auto listener = listen_on_own_port(runtime.io(), claim);
  if (!listener) {
    platform::log::error("nalvo_desktop", "no port to serve on", platform::log::kv("reason", listener.error()));
    return fail_with(quoted_text(listener.error()));
  }
  const auto port = listener->port;
  // How this run is reached, for a second start to say; the port, for every later run.
  if (auto ec = claim.record(port, mode)) {
    platform::log::warn("nalvo_desktop", "the port could not be recorded; a later start may choose another",
                        platform::log::kv("error", ec.message()));
  }

  auto secret = portun::server::LaunchSecret::generate();
  if (!secret) {
    listener->acceptor.close();
    runtime.shutdown();
    return fail_with(quoted_text(secret.error().message));
  }
  // A browser receives the secret from the hand-over address; the window holds
  // the cookie that address sets and gives it to its web view itself.
  const std::string hand_over = secret->hand_over_address(port);
  const std::string launch_cookie = secret->set_cookie_value(port);

  auto system = std::make_shared<platform::sys::LinuxSystemInfo>();
  auto app = runtime.block_on(portun::server::build_app({
      .port = port,
      .secret = std::move(*secret),
      .engine = {.executor = runtime.executor(),
                 .loops = runtime.loop_executors(),
                 .blocking = runtime.blocking_pool(),
                 .system = system,
                 .env = platform::env::process_lookup(),
                 .clients = velto::production_clients},
      .metadata = {.executor = runtime.executor(),
                   .env = platform::env::process_lookup(),
                   .processors = system->processors(),
                   .client = orvo::production_client_factory()},
  }));
  if (!app) {
    listener->acceptor.close();
    runtime.shutdown();
    return fail_with(quoted_text(app.error().message));
  }

  // The body idle limit sits above the engine's stall guard: the guard's
  // rule is the one a slow request body meets.
  if (auto ec = start_serving(runtime, listener->acceptor, std::move(*app),
                              http::ServerLimits{.body_idle_timeout = velto::kServerBodyIdle,
                                                 .max_connections = http::connection_cap(open_files)})) {
    listener->acceptor.close();
    runtime.shutdown();
    return fail_with(os_error_debug(ec));
  }

  const std::string address = app_address(port);
  // The one address that opens the app in a browser on this machine.
  if (mode == RunMode::headless) serve_headless(hand_over);
  print_serving_line(address);
  release_show_window_signal();

  const auto error =
      window::open_window(window_module, address, launch_cookie, std::filesystem::current_path(), logo_png());
  runtime.shutdown();
  return fail_with(quoted_text(error.message));
}

}  // namespace nalvo_desktop
