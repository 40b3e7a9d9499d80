// Sending a request: resolution through the injected resolver, one transfer
// per hop, redirects decided here and by the caller's policy, and the body
// handed back unread.
#include "platform/client/client.hpp"

#include "platform/client/client_core.hpp"
#include "platform/client/redirect.hpp"
#include "platform/client/transfer.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace platform::client {

namespace {

// The caller's side of one wait on a transfer: its completion handler and
// the answer, which comes at most once, from the strand.
//
// An answer given while the asking call is still under way (a piece already
// buffered, an exchange that ended at once) resumes the caller as that call
// returns, without a turn of the loop. A later one is posted to the caller's
// executor, since the transfer may give it from inside a curl callback. The
// state settles which of the two happens when the strand runs on another
// thread than the caller.
template <typename T, typename Handler, typename Work>
struct Answer {
  enum State : int { asking, given_while_asking, asked };

  Answer(Handler h, Work w, asio::cancellation_slot s) : handler(std::move(h)), work(std::move(w)), slot(s) {}

  void resume() {
    slot.clear();
    std::move(handler)(std::move(*value));
  }

  Handler handler;
  Work work;
  asio::cancellation_slot slot;
  std::optional<T> value;
  std::atomic<int> state{asking};
};

// Runs `start` on the transfer's strand and suspends the caller until the
// transfer delivers. Cancelling the caller ends the transfer.
//
// A caller on the strand's own loop starts at once, inside this call, when
// the strand is idle: callers never run inside a curl callback, so `start`
// may call curl.
template <typename T, typename Start>
asio::awaitable<T> on_strand(std::shared_ptr<Transfer> transfer, Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [](auto handler, std::shared_ptr<Transfer> transfer, Start start) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        using Waiting = Answer<T, decltype(handler), decltype(work)>;
        auto answer = std::make_shared<Waiting>(std::move(handler), std::move(work), slot);
        Deliver<T> deliver = [answer](T value) {
          answer->value.emplace(std::move(value));
          int asking = Waiting::asking;
          if (answer->state.compare_exchange_strong(asking, Waiting::given_while_asking, std::memory_order_acq_rel)) {
            return;
          }
          asio::post(answer->work, [answer] { answer->resume(); });
        };
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Transfer>(transfer)](asio::cancellation_type) {
            auto t = weak.lock();
            if (!t) return;
            asio::post(t->strand(), [t] { t->end(Error{ErrorKind::cancelled, "the request was cancelled"}); });
          });
        }
        auto& strand = transfer->strand();
        asio::dispatch(strand, [transfer = std::move(transfer), start = std::move(start), deliver = std::move(deliver)]() mutable {
          start(*transfer, std::move(deliver));
        });
        int asking = Waiting::asking;
        if (!answer->state.compare_exchange_strong(asking, Waiting::asked, std::memory_order_acq_rel)) answer->resume();
      },
      asio::use_awaitable, std::move(transfer), std::move(start));
}

// Hands the transfer to its strand to be ended there, the only place its
// curl handle may be touched.
void release(std::shared_ptr<Transfer> transfer, std::string_view why) {
  if (!transfer) return;
  auto& strand = transfer->strand();
  asio::post(strand, [transfer = std::move(transfer), why = std::string(why)] {
    transfer->end(Error{ErrorKind::cancelled, why});
  });
}

struct TransferOwner {
  std::shared_ptr<Transfer> transfer;
  ~TransferOwner() { release(std::move(transfer), "the answer was not used"); }
};

std::shared_ptr<Transfer> make_transfer(std::shared_ptr<ClientCore> core, TransferSetup setup) {
  auto t = std::make_shared<Transfer>(std::move(core), std::move(setup));
  t->set_self(t);
  return t;
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// A resolver's failure as the request's: an answer that the name does not
// exist, or a refusal of it, is final, where a resolver that failed or did
// not answer may answer on the next try.
ErrorKind resolve_failure(platform::Errc kind) {
  if (kind == platform::Errc::not_found) return ErrorKind::no_such_host;
  if (kind == platform::Errc::refused) return ErrorKind::refused_host;
  return ErrorKind::resolve;
}

asio::awaitable<Result<std::vector<asio::ip::address>>> resolve(const Options& options, const std::string& host,
                                                                std::optional<Clock::time_point> deadline) {
  using namespace asio::experimental::awaitable_operators;
  // Known addresses need neither the resolver nor a guard on its wait.
  if (options.known_addresses) {
    if (auto known = options.known_addresses(host); known && !known->empty()) co_return std::move(*known);
  }
  platform::Result<std::vector<asio::ip::address>> found;
  if (deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
    auto either = co_await (options.resolver(host) || timer.async_wait(asio::use_awaitable));
    if (either.index() == 1) co_return platform::fail(ErrorKind::timeout, "the request took longer than its time limit");
    found = std::move(std::get<0>(either));
  } else {
    found = co_await options.resolver(host);
  }
  if (!found) co_return platform::fail(resolve_failure(found.error().kind), std::move(found.error().message));
  if (found->empty()) co_return platform::fail(ErrorKind::no_such_host, fmt::format("{} has no addresses", host));
  co_return std::move(*found);
}

asio::awaitable<Result<Response>> send_with(std::shared_ptr<ClientCore> core, Request request) {
  const Options& options = core->options();
  NALVO_CO_TRY(first, parse_target(request.url));
  Target target = std::move(first);
  // From here on the address is the one reading every check made of it.
  request.url = target.url;
  std::vector<std::string> chain{request.url};
  const auto now = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (options.total_timeout) deadline = now + *options.total_timeout;
  std::optional<Clock::time_point> answer_deadline;
  if (request.answer_timeout) answer_deadline = now + *request.answer_timeout;

  for (;;) {
    // Through a proxy, the proxy's name is the one this machine resolves.
    auto proxy = options.proxy ? proxy_for(*options.proxy, target.scheme, target.host) : std::nullopt;
    NALVO_CO_TRY(addresses, co_await resolve(options, proxy ? proxy->host : target.host, earliest(deadline, answer_deadline)));
    TransferSetup setup{request,  target.host, target.port,     target.host_is_address, std::move(addresses),
                        deadline, answer_deadline, std::move(proxy)};
    TransferOwner owner{make_transfer(core, std::move(setup))};
    NALVO_CO_TRY(head, co_await on_strand<HeadOutcome>(owner.transfer, [](Transfer& t, Deliver<HeadOutcome> d) {
      t.start(std::move(d));
    }));

    auto location = head.headers.get("location");
    if (!options.redirect_policy || !is_followed_redirect(head.status) || !location) {
      Response response{head.status, std::move(head.headers), request.url, head.version, Body(std::move(owner.transfer))};
      response.body.set_exact_size(head.exact_size);
      co_return response;
    }

    NALVO_CO_TRY(next, resolve_location(request.url, *location));
    if (chain.size() > options.max_redirects) {
      co_return platform::fail(ErrorKind::too_many_redirects, std::string(kTooManyRedirects));
    }
    if (auto allowed = options.redirect_policy(RedirectAttempt{head.status, next, chain}); !allowed) {
      co_return platform::fail(ErrorKind::redirect, std::move(allowed.error()));
    }
    NALVO_CO_TRY(next_target, parse_target(next));
    request = redirected_request(std::move(request), head.status, next_target.url, same_origin(target, next_target));
    target = std::move(next_target);
    chain.push_back(request.url);
  }
}

}  // namespace

Result<Client> Client::create(asio::any_io_executor executor, Options options) {
  return create(std::vector<asio::any_io_executor>{std::move(executor)}, std::move(options));
}

Result<Client> Client::create(const std::vector<asio::any_io_executor>& loops, Options options) {
  if (!options.resolver) return platform::fail(ErrorKind::invalid_request, "a client needs a resolver");
  if (loops.empty()) return platform::fail(ErrorKind::invalid_request, "a client needs a loop to run on");
  if (options.body_buffer == 0) options.body_buffer = 1;
  std::vector<std::shared_ptr<ClientCore>> cores;
  for (const auto& loop : loops) {
    auto core = std::make_shared<ClientCore>(loop, options);
    if (auto r = core->init(); !r) return std::unexpected(r.error());
    cores.push_back(std::move(core));
  }
  return Client(std::move(cores));
}

// The core on the caller's own loop: its strand then runs on the caller's
// thread, so a transfer's steps wake no other thread. A caller elsewhere (the
// blocking pool, a test's own context) uses the first.
const std::shared_ptr<ClientCore>& Client::core_for(const asio::any_io_executor& caller) const {
  const auto& context = asio::query(caller, asio::execution::context);
  for (const auto& core : cores_) {
    if (&asio::query(core->strand(), asio::execution::context) == &context) return core;
  }
  return cores_.front();
}

asio::awaitable<Result<Response>> Client::send(Request request) const {
  auto caller = co_await asio::this_coro::executor;
  co_return co_await send_with(core_for(caller), std::move(request));
}

const Options& Client::options() const { return cores_.front()->options(); }

Body::Body(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

Body::Body(Body&& other) noexcept
    : transfer_(std::move(other.transfer_)), exact_size_(other.exact_size_), failure_(std::move(other.failure_)) {}

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    release(std::move(transfer_), "the body was dropped");
    transfer_ = std::move(other.transfer_);
    exact_size_ = other.exact_size_;
    failure_ = std::move(other.failure_);
  }
  return *this;
}

Body::~Body() { release(std::move(transfer_), "the body was dropped"); }

asio::awaitable<Result<std::optional<std::string>>> Body::next() { return next_piece(std::nullopt); }

asio::awaitable<Result<std::optional<std::string>>> Body::next_within(Clock::duration limit) {
  return next_piece(limit);
}

asio::awaitable<Result<std::optional<std::string>>> Body::next_piece(std::optional<Clock::duration> limit) {
  if (failure_) co_return std::unexpected(*failure_);
  if (!transfer_) co_return PieceOutcome(std::optional<std::string>());
  // Named apart from the co_await (COMPILER_HAZARDS.md, 1).
  auto want = [limit](Transfer& t, Deliver<PieceOutcome> d) { t.want_piece(std::move(d), limit); };
  auto piece = co_await on_strand<PieceOutcome>(transfer_, std::move(want));
  // A finished or failed body holds nothing more worth keeping a handle for.
  if (!piece) failure_ = piece.error();
  if (!piece || !*piece) release(std::exchange(transfer_, nullptr), "the body ended");
  co_return piece;
}

asio::awaitable<Result<std::string>> Body::read_all(std::size_t limit) {
  auto too_large = [&] {
    release(std::exchange(transfer_, nullptr), "the body is too large");
    failure_ = Error{ErrorKind::body_too_large, fmt::format("the body is longer than {} bytes", limit)};
    return std::unexpected(*failure_);
  };
  if (exact_size_ && *exact_size_ > limit) co_return too_large();
  std::string all;
  if (exact_size_) all.reserve(*exact_size_);
  for (;;) {
    auto piece = co_await next();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) co_return all;
    if ((*piece)->size() > limit - all.size()) co_return too_large();
    if (all.empty() && all.capacity() < (*piece)->size()) {
      all = std::move(**piece);
    } else {
      all += **piece;
    }
  }
}

}  // namespace platform::client
