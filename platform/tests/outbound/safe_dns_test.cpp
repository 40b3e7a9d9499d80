/*
 * Turns host names into addresses through a resolver and its cache, and checks which names and
 * answers are refused, kept or shared. In most tests a scripted lookup takes the system resolver's
 * place and counts its calls, so the count tells a cached answer from a fresh lookup. A manual
 * clock drives expiry, so no test waits for real time to pass. Coroutines are spawned on an
 * io_context that the test runs itself, and futures carry the results out. The context has to run
 * before a future is read, or get() would block for good.
 */
#include "platform/outbound/safe_dns.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>

#include <future>
#include <map>

namespace {

namespace outbound = platform::outbound;
namespace asio = boost::asio;
namespace ip = asio::ip;
using namespace std::chrono_literals;

using Outcome = std::expected<outbound::AddressList, std::error_code>;

// The enumerator belongs to Boost's error system, so it first becomes a Boost error_code, which
// then converts to the standard one on return.
std::error_code try_again() {
  return boost::system::error_code(asio::error::host_not_found_try_again);
}

// Order and duplicates are kept, which the cursor test relies on. make_address throws on malformed
// text, so a typo fails the test instead of shortening the list.
outbound::AddressList addresses(std::initializer_list<const char*> texts) {
  outbound::AddressList list;
  for (const char* t : texts) list.push_back(ip::make_address(t));
  return list;
}

// A scripted system resolver: answers by name and counts its calls. While
// `held` is set, every lookup waits for release() before answering.
struct FakeLookup {
  std::map<std::string, Outcome> answers;
  std::map<std::string, int> calls;
  asio::io_context* io = nullptr;
  // Null means answers come at once. It is shared so that a waiting lookup can hold the timer too.
  std::shared_ptr<asio::steady_timer> gate;

  // The timer's expiry is the largest time point, so in practice it ends only by release(). Call
  // this before the lookup starts, because a lookup tests the gate once, at its beginning.
  void hold(asio::io_context& context) {
    io = &context;
    gate = std::make_shared<asio::steady_timer>(context, asio::steady_timer::time_point::max());
  }
  // Cancelling completes the waits pending at this moment. The gate itself stays set, so a lookup
  // started later would wait again. Needs an earlier hold(), since the pointer is null until then.
  void release() { gate->cancel(); }

  // The returned function captures this object by pointer, so the fake must outlive the resolvers
  // and lookups made from it.
  outbound::HostLookup function() {
    return [this](std::string host) -> asio::awaitable<Outcome> {
      // Counted before the gate, so a lookup that is still held already shows in the count.
      ++calls[host];
      if (gate) {
        // A copy of its own keeps the timer alive while the coroutine is suspended on it.
        auto keep = gate;
        // Cancellation ends the wait with an error. as_tuple returns that error as a value, which
        // is ignored here, where a plain use_awaitable would throw.
        co_await keep->async_wait(asio::as_tuple(asio::use_awaitable));
      }
      auto it = answers.find(host);
      // A name nobody scripted fails like one that does not exist.
      if (it == answers.end()) co_return std::unexpected(std::error_code(boost::system::error_code(asio::error::host_not_found)));
      co_return it->second;
    };
  }
};

// Members are built in the order declared, and the cache takes the clock, so the clock has to come
// first. The test keeps its own share of the clock in order to advance it.
struct Fixture {
  std::shared_ptr<platform::cache::ManualClock> clock = std::make_shared<platform::cache::ManualClock>();
  outbound::DnsCache cache{outbound::dns_cache_options(clock)};
  asio::io_context io;  // outlives the fake's timers
  FakeLookup fake;

  // Resolves one name to its end. The resolver is new on each call, so whatever is remembered
  // between calls lives in the cache. Not for use with a held gate: run() would wait on it with
  // nobody left to release it.
  std::expected<outbound::ResolvedAddrs, outbound::IoError> resolve(std::string host) {
    outbound::SafeDnsResolver resolver(cache, fake.function());
    auto future = asio::co_spawn(io, resolver.resolve(std::move(host)), asio::use_future);
    // A context that has run out of work stays stopped, and a later run() would return at once,
    // leaving the future unfulfilled.
    io.restart();
    io.run();
    return future.get();
  }
};

// The names cover upper case, a trailing dot, reserved suffixes and a name made of dots alone.
// None is scripted, so a lookup would fail as well; the error kind and the empty call map prove
// the refusal came earlier.
TEST(SafeDns, ReservedNamesAreRefusedWithoutALookup) {
  Fixture f;
  for (const char* name : {"localhost", "LOCALHOST.", "a.local", "db.internal", "x.home.arpa", "..."}) {
    auto r = f.resolve(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(r.error().message, outbound::kReservedHostname);
  }
  EXPECT_TRUE(f.fake.calls.empty());
  EXPECT_EQ(f.cache.entry_count(), 0u);
}

// One non-public address refuses the whole answer; it is not filtered down to its public part. The
// two mixed rows hold the same pair in opposite order, so checking just the first or the last
// address would fail one of them.
TEST(SafeDns, EveryAddressMustBePublic) {
  struct Case {
    const char* name;
    Outcome answer;
    std::error_code kind;  // empty: accepted
    std::string_view message;
  };
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const Case cases[] = {
      {"one.example", addresses({"8.8.8.8"}), {}, {}},
      {"both.example", addresses({"2a00:1450::1", "1.1.1.1"}), {}, {}},
      {"mixed-a.example", addresses({"8.8.8.8", "10.0.0.1"}), denied, outbound::kNonPublicAddress},
      {"mixed-b.example", addresses({"10.0.0.1", "8.8.8.8"}), denied, outbound::kNonPublicAddress},
      {"mapped.example", addresses({"::ffff:192.168.0.1"}), denied, outbound::kNonPublicAddress},
      {"loop.example", addresses({"127.0.0.1"}), denied, outbound::kNonPublicAddress},
      {"v6-local.example", addresses({"2a00::1", "fd00::1"}), denied, outbound::kNonPublicAddress},
      {"empty.example", outbound::AddressList{}, std::make_error_code(std::errc::no_such_file_or_directory),
       outbound::kNoAddresses},
      {"fails.example", std::unexpected(try_again()), try_again(), outbound::kLookupFailed},
      {"timeout.example", std::unexpected(std::make_error_code(std::errc::timed_out)),
       std::make_error_code(std::errc::timed_out), outbound::kLookupFailed},
  };
  Fixture f;
  for (const auto& c : cases) f.fake.answers[c.name] = c.answer;
  for (const auto& c : cases) {
    auto r = f.resolve(c.name);
    // A default error_code holds zero and tests false, which marks the rows to be accepted.
    if (!c.kind) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r->list(), *c.answer) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, c.kind) << c.name;
      EXPECT_EQ(r.error().message, c.message) << c.name;
    }
  }
  // Failures are not kept: each is looked up again; successes are.
  for (const auto& c : cases) f.resolve(c.name);
  // After two passes one.example stands at 1, its second answer being cached, and mixed-a.example
  // at 2. The clock has not moved, so expiry plays no part.
  for (const auto& c : cases) EXPECT_EQ(f.fake.calls[c.name], c.kind ? 2 : 1) << c.name;
}

// Nine steps of 3 s make 27 s, still within the thirty, so the count stays at 1. Another 4 s make
// 31 s and force a second lookup. Had reads extended the life, the entry would be just 4 s old by
// then and the count would remain 1.
TEST(SafeDns, AnswersLiveThirtySecondsFromWhenTheyWereStored) {
  Fixture f;
  f.fake.answers["cdn.example"] = addresses({"8.8.4.4"});
  ASSERT_TRUE(f.resolve("cdn.example"));
  for (int i = 0; i < 9; ++i) {
    f.clock->advance(3s);  // used all along: reads do not extend the life
    ASSERT_TRUE(f.resolve("cdn.example"));
  }
  EXPECT_EQ(f.fake.calls["cdn.example"], 1);
  f.clock->advance(4s);  // 31 s after it was stored
  ASSERT_TRUE(f.resolve("cdn.example"));
  EXPECT_EQ(f.fake.calls["cdn.example"], 2);
}

// The script matches names exactly as well, so a resolver that changed case or dropped the dot
// would merge the counts. Three spellings give three lookups and three entries, and the second
// round adds no call.
TEST(SafeDns, NamesAreKeyedExactlyAsGiven) {
  Fixture f;
  for (const char* name : {"Example.com", "example.com", "example.com."}) {
    f.fake.answers[name] = addresses({"93.184.216.34"});
  }
  for (int round = 0; round < 2; ++round) {
    for (const char* name : {"Example.com", "example.com", "example.com."}) ASSERT_TRUE(f.resolve(name));
  }
  EXPECT_EQ(f.fake.calls.size(), 3u);
  for (const auto& [name, count] : f.fake.calls) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(f.cache.entry_count(), 3u);
}

// Callers that join a lookup in flight share its refusal as well as its success, so both outcomes
// are tried.
TEST(SafeDns, ConcurrentResolutionsShareOneLookup) {
  for (bool success : {true, false}) {
    // A new fixture for each outcome, so the accepted answer of the first round is not in the
    // cache for the second.
    Fixture f;
    f.fake.answers["new.example"] =
        success ? Outcome(addresses({"8.8.8.8"})) : Outcome(addresses({"8.8.8.8", "192.168.1.1"}));
    f.fake.hold(f.io);
    outbound::SafeDnsResolver resolver(f.cache, f.fake.function());
    auto a = asio::co_spawn(f.io, resolver.resolve("new.example"), asio::use_future);
    auto b = asio::co_spawn(f.io, resolver.resolve("new.example"), asio::use_future);
    // poll() runs what is ready and returns. run() would hang here, because the gate opens only
    // further down. The waiting coroutines still count as work, so the context is not stopped and
    // needs no restart before run().
    f.io.poll();  // both are now waiting on the one lookup
    EXPECT_EQ(f.fake.calls["new.example"], 1);
    f.fake.release();
    f.io.run();
    auto ra = a.get();
    auto rb = b.get();
    EXPECT_EQ(f.fake.calls["new.example"], 1);
    ASSERT_EQ(ra.has_value(), success);
    ASSERT_EQ(rb.has_value(), success);
    if (success) {
      EXPECT_EQ(ra->list(), rb->list());  // the very same shared list
    } else {
      EXPECT_EQ(ra.error(), rb.error());
    }
  }
}

TEST(SafeDns, TheCursorYieldsTheListInOrderWithPortZero) {
  Fixture f;
  f.fake.answers["three.example"] = addresses({"8.8.8.8", "2001:4860::8888", "8.8.8.8"});
  auto r = f.resolve("three.example");
  ASSERT_TRUE(r);
  std::vector<ip::tcp::endpoint> seen;
  // remaining() is read before each next(), so it goes 3, 2, 1 and reaches 0 after the loop.
  for (std::size_t left = 3; left > 0; --left) {
    EXPECT_EQ(r->remaining(), left);
    auto endpoint = r->next();
    ASSERT_TRUE(endpoint);
    seen.push_back(*endpoint);
  }
  EXPECT_EQ(r->remaining(), 0u);
  EXPECT_FALSE(r->next());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], ip::tcp::endpoint(ip::make_address("8.8.8.8"), 0));
  EXPECT_EQ(seen[1], ip::tcp::endpoint(ip::make_address("2001:4860::8888"), 0));
  EXPECT_EQ(seen[2], seen[0]);

  // This answer comes from the cache after the first cursor was used up. Skipping 2 leaves 1 only
  // if it started at 3, so the position belongs to each result and not to the shared list.
  auto again = f.resolve("three.example");
  again->skip(2);
  EXPECT_EQ(again->remaining(), 1u);
  // Skipping past the end stops at zero instead of wrapping round.
  again->skip(5);
  EXPECT_EQ(again->remaining(), 0u);
}

TEST(SafeDns, ClientFormKeepsTheMessage) {
  Fixture f;
  f.fake.answers["ok.example"] = addresses({"8.8.8.8"});
  f.fake.answers["bad.example"] = addresses({"10.1.1.1"});
  outbound::SafeDnsResolver resolver(f.cache, f.fake.function());
  auto client = resolver.client_resolver();
  auto ok = asio::co_spawn(f.io, client("ok.example"), asio::use_future);
  auto bad = asio::co_spawn(f.io, client("bad.example"), asio::use_future);
  auto reserved = asio::co_spawn(f.io, client("localhost"), asio::use_future);
  f.io.run();
  EXPECT_EQ(ok.get(), (std::vector<ip::address>{ip::make_address("8.8.8.8")}));
  EXPECT_EQ(bad.get().error().message, outbound::kNonPublicAddress);
  EXPECT_EQ(reserved.get().error().message, outbound::kReservedHostname);
}

// The client's form says whether the name does not exist (the system's "no
// such name" and "no address", an empty answer), whether the resolver
// refused it (reserved, or a non-public address), or whether the resolver
// failed to answer (EAI_AGAIN, a time-out): only that last may change when
// asked again.
TEST(SafeDns, TheClientFormSaysWhetherTheNameExists) {
  using platform::Errc;
  auto netdb = [](asio::error::netdb_errors e) { return std::error_code(boost::system::error_code(e)); };
  struct Case {
    const char* name;
    Outcome answer;
    Errc kind;
  };
  // localhost is scripted with a public address, so its refusal can only come from the name.
  const Case cases[] = {
      {"no-such.example", std::unexpected(netdb(asio::error::host_not_found)), Errc::not_found},
      {"no-data.example", std::unexpected(netdb(asio::error::no_data)), Errc::not_found},
      {"empty.example", outbound::AddressList{}, Errc::not_found},
      {"private.example", addresses({"8.8.8.8", "10.0.0.1"}), Errc::refused},
      {"localhost", addresses({"8.8.8.8"}), Errc::refused},
      {"try-again.example", std::unexpected(try_again()), Errc::io},
      {"failed.example", std::unexpected(netdb(asio::error::no_recovery)), Errc::io},
      {"slow.example", std::unexpected(std::make_error_code(std::errc::timed_out)), Errc::timeout},
  };
  Fixture f;
  for (const auto& c : cases) f.fake.answers[c.name] = c.answer;
  outbound::SafeDnsResolver resolver(f.cache, f.fake.function());
  auto client = resolver.client_resolver();
  for (const auto& c : cases) {
    auto outcome = asio::co_spawn(f.io, client(c.name), asio::use_future);
    f.io.restart();
    f.io.run();
    auto found = outcome.get();
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().kind, c.kind) << c.name << ": " << found.error().message;
  }
}

// Known addresses are the cache's live answers, never a lookup of their own.
TEST(SafeDns, KnownAddressesAreTheCachesLiveAnswers) {
  Fixture f;
  f.fake.answers["ok.example"] = addresses({"8.8.8.8", "2001:4860::8888"});
  f.fake.answers["bad.example"] = addresses({"10.1.1.1"});
  // This resolver and those made inside f.resolve() are separate objects that meet in f.cache, so
  // it knows what they resolved.
  outbound::SafeDnsResolver resolver(f.cache, f.fake.function());
  auto known = resolver.client_known_addresses();
  EXPECT_FALSE(known("ok.example"));
  ASSERT_TRUE(f.resolve("ok.example"));
  EXPECT_FALSE(f.resolve("bad.example"));
  EXPECT_EQ(known("ok.example"),
            (std::vector<ip::address>{ip::make_address("8.8.8.8"), ip::make_address("2001:4860::8888")}));
  EXPECT_FALSE(known("bad.example"));  // refused answers are not kept
  EXPECT_FALSE(known("localhost"));    // resolve gives the refusal
  // Far beyond the thirty-second life, so the stored answer no longer counts as live.
  f.clock->advance(std::chrono::minutes(5));
  EXPECT_FALSE(known("ok.example"));
}

// The system resolver answers numeric names itself, without any network.
TEST(SafeDns, SystemLookupOnThePool) {
  asio::io_context io;  // outlives the pool, whose threads post answers to it
  outbound::LookupPool pool(2);
  auto clock = std::make_shared<platform::cache::ManualClock>();
  outbound::DnsCache cache(outbound::dns_cache_options(clock));
  outbound::SafeDnsResolver resolver(cache, pool.lookup());
  // An address written as a name gets no shortcut: what the system returns for it is judged like
  // other answers.
  auto loopback = asio::co_spawn(io, resolver.resolve("127.0.0.1"), asio::use_future);
  auto public_v4 = asio::co_spawn(io, resolver.resolve("8.8.8.8"), asio::use_future);
  auto mapped = asio::co_spawn(io, resolver.resolve("::ffff:10.0.0.1"), asio::use_future);
  io.run();
  EXPECT_EQ(loopback.get().error().message, outbound::kNonPublicAddress);
  auto ok = public_v4.get();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok->list(), addresses({"8.8.8.8"}));
  EXPECT_EQ(mapped.get().error().message, outbound::kNonPublicAddress);
}

TEST(SafeDns, ACancelledCallerDoesNotWaitForTheSystem) {
  std::promise<void> gate;
  std::shared_future<void> released = gate.get_future().share();
  // Declared outside the block so it can be examined after the pool and the context are gone.
  std::optional<Outcome> result;
  {
    asio::io_context io;  // outlives the pool, whose threads post answers to it
    outbound::LookupPool pool(1);
    // The pool's only thread is busy, so the lookup below stays queued: a
    // stand-in for a system resolver that takes its full timeout.
    asio::post(pool.executor(), [released] { released.wait(); });
    asio::cancellation_signal signal;
    auto lookup = pool.lookup();
    // The slot ties the signal to this coroutine. Nothing waits on the detached completion, so the
    // outcome leaves through the captured reference.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await lookup("8.8.8.8"); },
        asio::bind_cancellation_slot(signal.slot(), asio::detached));
    io.poll();
    EXPECT_FALSE(result.has_value());
    // A spawned coroutine reacts to terminal cancellation by default, and not to the milder kinds.
    signal.emit(asio::cancellation_type::terminal);
    // The pool's thread is still blocked at this point, so run() returning at all is the proof. A
    // caller that waited for the system would hang here.
    io.run();
    gate.set_value();  // the system call finishes now, with nobody waiting for it
  }
  // Two layers: the optional is set once the coroutine has resumed and finished, and the outcome
  // inside it must be the cancellation error.
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), std::make_error_code(std::errc::operation_canceled));
}

}  // namespace
