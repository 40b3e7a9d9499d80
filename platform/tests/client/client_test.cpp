// Requests, headers, redirects and the network seams of the outbound client,
// all against a fake over TLS.
#include "platform/tests/client/client_fixture.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace platform::client::test {
namespace {

// Follows one exchange from both ends: what the caller gets back, and what the fake's journal says
// was sent.
TEST_F(ClientTest, GetReturnsTheHeadAndTheBody) {
  fake.route("GET", "/v1/info").reply(200, "hello").header("X-Thing", "yes");
  auto client = make_client({.user_agent = "nalvo-test/1"});
  // The route is scripted by its path alone, and the query still has to arrive in the target and
  // in the final address.
  auto got = fetch(client, get(fake.url(kApi, "/v1/info?q=1")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(got->headers.get("x-thing"), "yes");
  EXPECT_EQ(got->exact_size, 5u);
  EXPECT_EQ(got->url, fake.url(kApi, "/v1/info?q=1"));

  auto seen = fake.journal();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/info?q=1");
  EXPECT_EQ(seen[0].host, kApi);
  // The server name in the TLS handshake must match the Host field, though the connection itself
  // goes to a local address.
  EXPECT_EQ(seen[0].sni, kApi);
  EXPECT_EQ(seen[0].header("user-agent"), "nalvo-test/1");
  EXPECT_EQ(seen[0].header("accept"), "*/*");
}

// Sends one POST with a content type and one without. The second shows that the client adds no
// description of a body that the caller did not give.
TEST_F(ClientTest, PostSendsTheBodyWithOnlyTheFieldsAskedFor) {
  fake.route("POST", "/graphql").reply(201, "{}");
  auto client = make_client();
  Request post{"POST", fake.url(kApi, "/graphql"), {{"Content-Type", "application/json"}}, R"({"query":"x"})"};
  auto got = fetch(client, post);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 201);

  Request bare{"POST", fake.url(kApi, "/graphql"), {}, "a=b"};
  ASSERT_TRUE(fetch(client, bare));

  auto seen = fake.journal();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"query":"x"})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[1].body, "a=b");
  EXPECT_EQ(seen[1].header("content-type"), std::nullopt);  // curl's own form type is not added
  // curl can put an Expect field before an upload and wait for the server's consent; the client
  // keeps that field out as well.
  EXPECT_EQ(seen[1].header("expect"), std::nullopt);
}

// One client makes its transfers from the handles earlier ones gave back:
// nothing of a request (method, body, fields, address) reaches the next.
TEST_F(ClientTest, ARequestCarriesNothingOfTheOneBefore) {
  // The order sets unlike requests side by side: a PUT with a body and its own fields, then a GET,
  // a HEAD and another GET. Anything left over from the PUT would be seen in one of the later
  // three.
  fake.route("PUT", "/first").reply(200, "put");
  fake.route("GET", "/second").reply(200, "got");
  fake.route("HEAD", "/third").reply(200);
  // A 404 is an answer like any other, so the fetch below still counts as a success.
  fake.route("GET", "/fourth").reply(404, "gone");
  auto client = make_client();
  const std::vector<std::pair<std::string, Request>> requests = {
      {"/first", Request{"PUT", fake.url(kApi, "/first"), {{"X-Only-First", "1"}, {"Content-Type", "text/plain"}}, "payload"}},
      {"/second", get(fake.url(kApi, "/second"))},
      {"/third", Request{"HEAD", fake.url(kApi, "/third"), {}, {}}},
      {"/fourth", get(fake.url(kApi, "/fourth"))},
  };
  // The second round lets the PUT follow a GET, so that a change from no body back to a body is
  // covered too.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [path, request] : requests) ASSERT_TRUE(fetch(client, request)) << path;
  }
  auto seen = fake.journal();
  ASSERT_EQ(seen.size(), 2 * requests.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The journal holds two rounds of 4 requests. Entry 5, for example, is 5 % 4 = 1, the second
    // round's request for "/second".
    const auto& [path, asked] = requests[i % requests.size()];
    SCOPED_TRACE(path);
    EXPECT_EQ(seen[i].path, path);
    EXPECT_EQ(seen[i].method, asked.method);
    EXPECT_EQ(seen[i].body, asked.body);
    EXPECT_EQ(seen[i].header("x-only-first").has_value(), asked.method == "PUT");
    EXPECT_EQ(seen[i].header("content-type").has_value(), asked.method == "PUT");
  }
}

// Far more than the kernel buffers hold: curl must wait for the socket to
// take more bytes many times, each wait asked for while curl acts.
TEST_F(ClientTest, ABodyLargerThanTheSocketBuffersIsSentWhole) {
  // The length and a checksum: what the fake received, told back in a few bytes.
  auto summary = [](std::string_view bytes) {
    std::uint64_t sum = 0;
    // Multiplying before adding makes the sum depend on the order of the bytes as well as on their
    // values. The unsigned arithmetic wraps on overflow, which is well defined and the same on
    // both sides.
    for (unsigned char c : bytes) sum = sum * 31 + c;
    return std::to_string(bytes.size()) + ":" + std::to_string(sum);
  };
  fake.route("PUT", "/upload").handle([summary](const nalvo::testing::Recorded& r) {
    return nalvo::testing::Reply{.status = 200, .body = summary(r.body)};
  });
  std::string body(24 << 20, '\0');
  // i * 7 alone would repeat every 26 bytes. Adding i / 4093 moves the letters on by one every
  // 4093 bytes, so a block that is lost, repeated or swapped is far more likely to change the
  // checksum.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);

  auto client = make_client();
  auto got = fetch(client, Request{"PUT", fake.url(kApi, "/upload"), {}, body});
  ASSERT_TRUE(got) << got.error().message;
  // The handler computed its summary from the bytes it received, so equal texts mean equal length
  // and equal checksum without sending 25,165,824 bytes back.
  EXPECT_EQ(got->body, summary(body));
}

// A request's own field takes the place of a default with the same name, whether that default is
// built in, set through user_agent or listed in default_headers. The fields it does not name keep
// their defaults.
TEST_F(ClientTest, RequestFieldsReplaceDefaultsOfTheSameName) {
  fake.route("GET", "/x").reply(200);
  auto client = make_client({.user_agent = "default-agent",
                             .default_headers = {{"Accept-Language", "en"}, {"X-Default", "1"}}});
  struct Case {
    Headers given;
    std::map<std::string, std::optional<std::string>> expected;
  };
  // Each case lists just the fields it is about. The fourth gives "x-default" against a default
  // spelled "X-Default", so names must match without regard to case. The last expects a field with
  // an empty value to be sent, not left out.
  const std::vector<Case> cases = {
      {{}, {{"accept", "*/*"}, {"user-agent", "default-agent"}, {"accept-language", "en"}, {"x-default", "1"}}},
      {{{"Accept", "application/json"}}, {{"accept", "application/json"}}},
      {{{"User-Agent", "mine"}}, {{"user-agent", "mine"}}},
      {{{"x-default", "2"}}, {{"x-default", "2"}}},
      {{{"X-Empty", ""}}, {{"x-empty", ""}}},
  };
  for (const auto& c : cases) {
    // Keeps the journal to this case's single request, so seen[0] is the right one in each round.
    fake.clear_journal();
    ASSERT_TRUE(fetch(client, Request{"GET", fake.url(kApi, "/x"), c.given, {}}));
    auto seen = fake.journal();
    ASSERT_EQ(seen.size(), 1u);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(seen[0].header(name), value) << name;
    // Exactly one of each: a replaced default is not sent beside the given field.
    for (const auto& [name, value] : c.expected) {
      EXPECT_EQ(std::ranges::count_if(seen[0].headers, [&](auto& h) { return h.first == name; }), 1) << name;
    }
  }
}

// The first three cases have an unusable address: another scheme, no scheme at all, and a space in
// the host. The other three would break the request's own syntax through a line break in a value,
// a space in a field name, and a space in the method.
TEST_F(ClientTest, MalformedRequestsFailBeforeAnythingIsSent) {
  auto client = make_client();
  const std::vector<Request> cases = {
      get("ftp://api.fake-movy.net/x"),
      get("not an address"),
      get("https://no host.fake-movy.net/"),
      Request{"GET", fake.url(kApi, "/x"), {{"X-Bad", "a\r\nInjected: 1"}}, {}},
      Request{"GET", fake.url(kApi, "/x"), {{"Bad Name", "v"}}, {}},
      Request{"G ET", fake.url(kApi, "/x"), {}, {}},
  };
  for (const auto& request : cases) {
    auto got = fetch(client, request);
    ASSERT_FALSE(got) << request.url;
    EXPECT_EQ(got.error().kind, ErrorKind::invalid_request) << request.url << ": " << got.error().message;
  }
  EXPECT_EQ(fake.journal().size(), 0u);
  // Not even a connection is opened, so the check comes before any network work.
  EXPECT_EQ(fake.connections(), 0u);
}

// The address goes out exactly as the web layer reads it: the target the fake
// receives is the normalised path and query, whatever a stricter grammar
// thinks of brackets, bars or a stray '%'.
TEST_F(ClientTest, TheRequestTargetIsTheWebReadingOfTheAddress) {
  struct Case {
    std::string address;  // after the host
    std::string target;   // as the server receives it
  };
  // Characters such as brackets, bars and a stray '%' pass unchanged, while a space becomes %20
  // and the two UTF-8 bytes C3 A9 become %C3%A9. In "/a/./b/../c" the single dot vanishes and the
  // double dot takes "b" with it, leaving "/a/c". A fragment is for the client alone and is not
  // sent.
  const std::vector<Case> cases = {
      {"/api/edge/anime?filter[text]=naruto&page[limit]=20", "/api/edge/anime?filter[text]=naruto&page[limit]=20"},
      {"/a|b/[c]/d^e", "/a|b/[c]/d^e"},
      {"/100%/50%zz", "/100%/50%zz"},
      {"/q?x=1|2&y=%&z=[]", "/q?x=1|2&y=%&z=[]"},
      {"/sp ace/\xC3\xA9?q=a b", "/sp%20ace/%C3%A9?q=a%20b"},
      {"/a/./b/../c", "/a/c"},
      {"/frag#part", "/frag"},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    fake.clear_journal();
    // The host in mixed case and the explicit default port are part of the test: the final address
    // below has the name in lower case and no ":443".
    auto got = fetch(client, get(std::string("https://API.Fake-Movy.net:443") + c.address));
    ASSERT_TRUE(got) << c.address << ": " << got.error().message;
    auto journal = fake.journal();
    ASSERT_EQ(journal.size(), 1u) << c.address;
    EXPECT_EQ(journal[0].target, c.target) << c.address;
    // The address reported to the caller must be the normalised one that was really requested, not
    // the text that was passed in.
    EXPECT_EQ(got->url, std::string("https://api.fake-movy.net") + c.target) << c.address;
  }
}

TEST_F(ClientTest, ARedirectLocationIsResolvedByTheWebReadingToo) {
  // The policy's return value decides about a hop: an empty success lets it go on, and an error
  // string refuses it.
  auto follow = [](const RedirectAttempt&) -> std::expected<void, std::string> { return {}; };
  auto client = make_client({.redirect_policy = follow});
  // "next" is relative, so it is resolved against "/search" and becomes "/next". Its fragment
  // "#top" appears neither in the target sent nor in the final address.
  fake.route("GET", "/search").redirect(302, "next?filter[text]=a|b&page[limit]=2#top");
  fake.route("GET", "/next").reply(200, "found");
  auto got = fetch(client, get(fake.url(kApi, "/search")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "found");
  EXPECT_EQ(got->url, fake.url(kApi, "/next?filter[text]=a|b&page[limit]=2"));
  auto journal = fake.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].target, "/next?filter[text]=a|b&page[limit]=2");
}

// --- redirects ---

void script_chain(FakeService& fake, int hops) {
  // Each path below the last sends the client one step further. With hops = 9, "/hop/0" to
  // "/hop/8" redirect and "/hop/9" answers, which makes exactly 9 redirects.
  for (int i = 0; i < hops; ++i) {
    fake.route("GET", "/hop/" + std::to_string(i)).redirect(302, "/hop/" + std::to_string(i + 1));
  }
  fake.route("GET", "/hop/" + std::to_string(hops)).reply(200, "arrived");
}

// Pins the limit from both sides with max_redirects = 9: a chain of 9 arrives, and a chain of 10
// fails without its last target being asked.
TEST_F(ClientTest, NineRedirectsAreFollowedAndTheTenthFails) {
  // The policy fills this from a runtime thread. Reading it here needs no lock, because fetch()
  // returns only after the coroutine has finished.
  std::vector<std::size_t> seen_chain_sizes;
  auto client = make_client({.redirect_policy = [&](const RedirectAttempt& a) -> std::expected<void, std::string> {
                               seen_chain_sizes.push_back(a.previous.size());
                               return {};
                             },
                             .max_redirects = 9});
  script_chain(fake, 9);
  auto nine = fetch(client, get(fake.url(kApi, "/hop/0")));
  ASSERT_TRUE(nine) << nine.error().message;
  EXPECT_EQ(nine->body, "arrived");
  EXPECT_EQ(nine->url, fake.url(kApi, "/hop/9"));
  // The chain of previous addresses includes the very first one, so its size is 1 at the first hop
  // and 9 at the ninth.
  EXPECT_EQ(seen_chain_sizes, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

  fake.clear_journal();
  // Scripts the chain again with one more step: "/hop/9", which answered before, now redirects to
  // "/hop/10".
  script_chain(fake, 10);
  auto ten = fetch(client, get(fake.url(kApi, "/hop/0")));
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().kind, ErrorKind::too_many_redirects);
  EXPECT_EQ(ten.error().message, "too many redirects... /ᐠ - ˕ -マ");
  // The count starts from zero after clear_journal(), so this one request belongs to the second
  // chain. Its answer is the tenth redirect, the one that is refused.
  EXPECT_EQ(fake.count("GET", "/hop/9"), 1u);
  EXPECT_EQ(fake.count("GET", "/hop/10"), 0u);  // the tenth target is never asked
}

// Two hops are put to the policy, one that it lets through and one that it refuses. The refusal
// has to end the request before anything goes to the refused address.
TEST_F(ClientTest, EveryHopIsPutToThePolicyAndARefusalSendsNothingThere) {
  std::vector<std::string> asked;
  auto client = make_client({.redirect_policy = [&](const RedirectAttempt& a) -> std::expected<void, std::string> {
    asked.emplace_back(a.next);
    // The text given here becomes the message of the error that the caller sees, under the kind
    // redirect.
    if (a.next.find("refused") != std::string_view::npos) return std::unexpected("redirect target is not allowed");
    return {};
  }});
  fake.route("GET", "/start").redirect(301, fake.url(kCdn, "/next"));
  fake.route("GET", "/next").redirect(307, "https://cdn.fake-movy.net:8080/refused");
  fake.route("GET", "/refused").reply(200);
  auto got = fetch(client, get(fake.url(kApi, "/start")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::redirect);
  EXPECT_EQ(got.error().message, "redirect target is not allowed");
  // The policy gets full addresses in the order of the hops, and the refused one is among them
  // because it was asked about before being turned down.
  EXPECT_EQ(asked, (std::vector<std::string>{fake.url(kCdn, "/next"), "https://cdn.fake-movy.net:8080/refused"}));
  EXPECT_EQ(fake.count("GET", "/refused"), 0u);
  auto journal = fake.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].host, kCdn);  // the hop went to the other name
}

// Redirects are followed only when a policy is set. Otherwise the 301 is an ordinary success, and
// its Location is passed on as the server wrote it, still relative.
TEST_F(ClientTest, WithoutAPolicyARedirectIsTheAnswer) {
  fake.route("GET", "/moved").redirect(301, "/elsewhere");
  auto client = make_client();
  auto got = fetch(client, get(fake.url(kApi, "/moved")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 301);
  EXPECT_EQ(got->headers.get("location"), "/elsewhere");
  EXPECT_EQ(fake.count("GET", "/elsewhere"), 0u);
}

// Each row sends a request to "/form" and looks at what reaches "/done". With 301, 302 and 303 a
// POST turns into a GET and loses its body, while 307 and 308 repeat the request as it was.
TEST_F(ClientTest, RedirectsChangeTheMethodAsBrowsersDo) {
  auto follow = [](const RedirectAttempt&) -> std::expected<void, std::string> { return {}; };
  auto client = make_client({.redirect_policy = follow});
  struct Case {
    int status;
    std::string method;
    std::string expected_method;
    bool body_kept;  // the body and the fields describing it
  };
  // The HEAD row says that the body is kept although there is none: HEAD is not rewritten to GET
  // after a 303, so its Content-Type field stays.
  const std::vector<Case> cases = {
      {303, "POST", "GET", false}, {302, "POST", "GET", false}, {301, "POST", "GET", false},
      {307, "POST", "POST", true}, {308, "PUT", "PUT", true},   {303, "HEAD", "HEAD", true},
  };
  for (const auto& c : cases) {
    fake.clear_journal();
    fake.route(c.method, "/form").redirect(c.status, "/done");
    // The target is scripted under the expected method only.
    fake.route(c.expected_method, "/done").reply(200);
    Request request{c.method, fake.url(kApi, "/form"), {{"Content-Type", "text/plain"}}, c.method == "HEAD" ? "" : "data"};
    auto got = fetch(client, request);
    ASSERT_TRUE(got) << c.status << " " << c.method << ": " << got.error().message;
    auto journal = fake.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].method, c.expected_method) << c.status << " " << c.method;
    // The condition covers the whole && expression, so "data" is expected when the body is kept
    // and the method is not HEAD. The HEAD row expects an empty body here, yet still a content
    // type in the next check.
    EXPECT_EQ(journal[1].body, c.body_kept && c.method != "HEAD" ? "data" : "") << c.status << " " << c.method;
    EXPECT_EQ(journal[1].header("content-type").has_value(), c.body_kept) << c.status << " " << c.method;
  }
}

// The first hop stays on the same origin and the second goes to another host. Entry 1 of the
// journal must still carry the credentials, and entry 2 must have lost both the Authorization and
// the Cookie field.
TEST_F(ClientTest, CredentialsStayBehindWhenAHopLeavesTheOrigin) {
  auto follow = [](const RedirectAttempt&) -> std::expected<void, std::string> { return {}; };
  auto client = make_client({.redirect_policy = follow});
  fake.route("GET", "/a").redirect(302, "/b");
  fake.route("GET", "/b").redirect(302, fake.url(kCdn, "/c"));
  fake.route("GET", "/c").reply(200);
  Request request{"GET", fake.url(kApi, "/a"), {{"Authorization", "Bearer t"}, {"Cookie", "k=v"}}, {}};
  ASSERT_TRUE(fetch(client, request));
  auto journal = fake.journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[1].header("authorization"), "Bearer t");
  EXPECT_EQ(journal[2].header("authorization"), std::nullopt);
  EXPECT_EQ(journal[2].header("cookie"), std::nullopt);
}

// --- the network seams ---

TEST_F(ClientTest, NamesAreResolvedOnlyByTheInjectedResolverOncePerHop) {
  // The chain runs from one host name to another, so each of the two names is needed for exactly
  // one hop.
  auto follow = [](const RedirectAttempt&) -> std::expected<void, std::string> { return {}; };
  auto client = make_client({.redirect_policy = follow});
  fake.route("GET", "/a").redirect(302, fake.url(kCdn, "/b"));
  fake.route("GET", "/b").reply(200, "ok");
  // These names exist only on the test network: curl could not have found
  // them by itself.
  auto got = fetch(client, get(fake.url(kApi, "/a")));
  ASSERT_TRUE(got) << got.error().message;
  // A count of 0 would mean that the name was found some other way, and a count of 2 that one hop
  // asked twice.
  EXPECT_EQ(network.lookups(kApi), 1u);
  EXPECT_EQ(network.lookups(kCdn), 1u);
}

// Three requests fail at different points, and each gets its own kind: the resolver returns a
// general error, the name is unknown, or the name resolves but its address may not be connected
// to.
TEST_F(ClientTest, ResolverRefusalsAndFailuresEndTheRequest) {
  // The lookup of this name succeeds, so the refusal further down can come only from the check
  // made when the socket is opened.
  network.map("private.fake-movy.net", {asio::ip::make_address("10.0.0.1")});
  auto failing = network.client_options();
  failing.resolver = [](std::string) -> asio::awaitable<platform::Result<std::vector<asio::ip::address>>> {
    co_return platform::fail(platform::Errc::invalid, "host resolves to a non-public address... /ᐠ - ˕ -マ");
  };
  auto refusing = Client::create(runtime.executor(), failing);
  ASSERT_TRUE(refusing);
  auto got = fetch(*refusing, get(fake.url(kApi, "/x")));
  ASSERT_FALSE(got);
  // The caller receives the resolver's message word for word, while the kind tells at which stage
  // the request ended.
  EXPECT_EQ(got.error().kind, ErrorKind::resolve);
  EXPECT_EQ(got.error().message, "host resolves to a non-public address... /ᐠ - ˕ -マ");

  auto client = make_client();
  auto unknown = fetch(client, get("https://nowhere.fake-movy.net/x"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ErrorKind::no_such_host);
  // The test network only lets sockets open to loopback.
  auto private_name = fetch(client, get("https://private.fake-movy.net/x"));
  ASSERT_FALSE(private_name);
  EXPECT_EQ(private_name.error().kind, ErrorKind::refused_address) << private_name.error().message;
  EXPECT_EQ(fake.connections(), 0u);
}

// The resolver's kind of failure carries over: a name that does not exist
// and a name refused are told apart from a resolver that did not answer, by
// kind rather than by message, since only the last may pass.
TEST_F(ClientTest, TheResolversKindOfFailureReachesTheCaller) {
  // Two failures keep a meaning of their own: not_found becomes no_such_host, and refused becomes
  // refused_host. The other three, io, timeout and unavailable, all become resolve.
  const std::pair<platform::Errc, ErrorKind> cases[] = {
      {platform::Errc::not_found, ErrorKind::no_such_host}, {platform::Errc::refused, ErrorKind::refused_host},
      {platform::Errc::io, ErrorKind::resolve},             {platform::Errc::timeout, ErrorKind::resolve},
      {platform::Errc::unavailable, ErrorKind::resolve},
  };
  for (const auto& [kind, expected] : cases) {
    // Each case needs a client of its own, because the resolver is part of the options that a
    // client is created with.
    auto options = network.client_options();
    options.resolver = [kind](std::string) -> asio::awaitable<platform::Result<std::vector<asio::ip::address>>> {
      co_return platform::fail(kind, "as the resolver said");
    };
    auto client = Client::create(runtime.executor(), options);
    ASSERT_TRUE(client);
    auto got = fetch(*client, get(fake.url(kApi, "/x")));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, expected) << static_cast<int>(kind);
    // The message is the same in all cases, so only the kind can tell them apart.
    EXPECT_EQ(got.error().message, "as the resolver said");
  }
  EXPECT_EQ(fake.connections(), 0u);
}

// The check on the address is separate from the resolver: the name resolves well, and the
// connection is still refused because the check says no.
TEST_F(ClientTest, TheConnectTimeCheckRefusesBeforeAnyByteIsSent) {
  std::vector<std::string> checked;
  // The check is called on a runtime thread, not on the thread of the test, so the list it fills
  // is guarded.
  std::mutex mutex;
  auto options = network.client_options();
  options.address_check = [&](const asio::ip::address& a) {
    std::lock_guard lock(mutex);
    checked.push_back(a.to_string());
    return false;
  };
  auto client = Client::create(runtime.executor(), options);
  ASSERT_TRUE(client);
  fake.route("GET", "/x").reply(200);
  auto got = fetch(*client, get(fake.url(kApi, "/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::refused_address);
  // One entry means that the refusal was final: the same address was not tried a second time.
  EXPECT_EQ(checked, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(fake.connections(), 0u);

  // An address literal is checked the same way.
  auto literal = fetch(*client, get(fake.url("127.0.0.1", "/x", true)));
  // A literal address leaves no name to look up, so a guard that sat only in the resolver would
  // miss it.
  ASSERT_FALSE(literal);
  EXPECT_EQ(literal.error().kind, ErrorKind::refused_address);
  EXPECT_EQ(fake.connections(), 0u);
}

TEST_F(ClientTest, Http2IsOfferedAndTheServersChoiceHolds) {
  // This fake agrees to HTTP/1.1 only: the client offers both and keeps to
  // the server's choice.
  fake.route("GET", "/x").reply(200, "one");
  // The two clients differ only in the http2 option. Both end up on HTTP/1.1, so the difference
  // has to be read from the ALPN lists that the fake recorded.
  auto offering = make_client({.http2 = true});
  auto got = fetch(offering, get(fake.url(kApi, "/x")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->version, HttpVersion::http1_1);
  auto plain = make_client({.http2 = false});
  ASSERT_TRUE(fetch(plain, get(fake.url(kApi, "/x"))));
  auto journal = fake.journal();
  ASSERT_EQ(journal.size(), 2u);
  // The list is in order of preference, with h2 first.
  EXPECT_EQ(journal[0].alpn_offered, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(journal[1].alpn_offered, std::vector<std::string>{"http/1.1"});
}

TEST_F(ClientTest, AnUntrustedCertificateIsATlsFailure) {
  nalvo::testing::TestNetwork other;  // another CA than the fake's
  auto options = network.client_options();
  // The client trusts only the authority of the other network, so the certificate of the fake does
  // not verify.
  options.ca_pem = other.ca_pem();
  auto client = Client::create(runtime.executor(), options);
  ASSERT_TRUE(client);
  auto got = fetch(*client, get(fake.url(kApi, "/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::tls) << got.error().message;
  // The journal is checked here, not the number of connections: a TCP connection has to exist
  // before the certificate can be seen and rejected, but no request may follow it.
  EXPECT_EQ(fake.journal().size(), 0u);
}

// Points the usual proxy variables at one address for as long as the object lives. They belong to
// the whole process, so the destructor has to remove them before other tests run.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    // The last argument of 1 overwrites a value that is already set. The two exemption variables
    // are then cleared, since a leftover exemption could keep requests from the proxy and make the
    // test pass for the wrong reason.
    for (const char* name : kNames) ::setenv(name, proxy.c_str(), 1);
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");
  }
  ~ProxyEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy",
                                           "all_proxy"};
};

// The proxy is a listener that accepts connections and never answers. A request that went through
// it would get no reply, and its accepted count shows whether anyone tried.
TEST_F(ClientTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
  nalvo::testing::SilentListener proxy;
  // Declared after the listener and before the clients, so the variables are set whenever a client
  // could read them and are gone before the port closes.
  ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.port()));
  fake.route("GET", "/x").reply(200, "direct");
  auto client = make_client();
  auto got = fetch(client, get(fake.url(kApi, "/x")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "direct");
  // Read before the second client runs, because that one is meant to raise the count.
  EXPECT_EQ(proxy.accepted(), 0u);

  // The same set-up with the environment honoured does reach the proxy, so
  // the check above can tell the difference.
  auto honouring = make_client({.connect_timeout = 500ms, .total_timeout = 2s, .use_environment_proxy = true});
  // This request is bound to fail, because the silent listener does not answer it. The short
  // limits of the client keep that wait to 2 seconds at most.
  auto through_proxy = fetch(honouring, get(fake.url(kApi, "/x")));
  EXPECT_FALSE(through_proxy);
  EXPECT_GE(proxy.accepted(), 1u);
}

TEST_F(ClientTest, PlainHttpFakesWorkToo) {
  // A second fake joins the one from the fixture on the same network, this time without TLS.
  auto& plain = network.serve({"plain.fake-movy.net"}, {.tls = false});
  plain.route("GET", "/p").reply(200, "clear");
  auto client = make_client();
  auto got = fetch(client, get(plain.url("plain.fake-movy.net", "/p")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "clear");
}

TEST_F(ClientTest, AClientNeedsAResolver) {
  // These options do not go through network.client_options(), which would supply a resolver. The
  // fault is reported when the client is created, not at the first request.
  auto client = Client::create(runtime.executor(), Options{});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ErrorKind::invalid_request);
}

}  // namespace
}  // namespace platform::client::test

namespace platform::client::test {
namespace {

// A request built in the co_await expression itself reaches the server intact.
TEST_F(ClientTest, ARequestBuiltInsideTheAwaitIsSentIntact) {
  // The handler returns the body and the field it received, joined by a bar, so one comparison
  // covers both.
  fake.route("POST", "/inline").handle([](const nalvo::testing::Recorded& r) {
    return nalvo::testing::Reply{.status = 200, .body = r.body + "|" + r.header("x-a").value_or("")};
  });
  auto client = make_client();
  const std::string url = fake.url(kApi, "/inline");
  // 40 and 100 characters are more than the usual standard libraries store inside a string object.
  // The text lies on the heap, where a request destroyed too early would show as damaged data.
  const Headers headers{{"X-A", std::string(40, 'a')}};
  auto body = run([&]() -> asio::awaitable<std::string> {
    // The Request is a temporary that lives until the end of this co_await expression, so it has
    // to last for as long as send() is suspended.
    auto response = co_await client.send(Request{"POST", url, headers, std::string(100, 'b')});
    // Failures come back as text, so the comparison at the end prints the reason instead of a bare
    // mismatch.
    if (!response) co_return "failed: " + response.error().message;
    auto all = co_await response->body.read_all(1000);
    co_return all.value_or("unread");
  }());
  EXPECT_EQ(body, std::string(100, 'b') + "|" + std::string(40, 'a'));
}

}  // namespace
}  // namespace platform::client::test

namespace platform::client::test {
namespace {

// A connection can be used again only if the end of each answer is recognised. HEAD and 204 are
// the hard cases: waiting for a body that never comes, or closing to be sure, would both show
// here.
TEST_F(ClientTest, ConnectionsAreKeptForTheNextRequest) {
  fake.route("GET", "/a").reply(200, "a");
  fake.route("HEAD", "/a").reply(200, "a");
  fake.route("GET", "/empty").reply(204);
  auto client = make_client();
  auto first = fetch(client, get(fake.url(kApi, "/a")));
  auto head = fetch(client, Request{"HEAD", fake.url(kApi, "/a")});
  auto empty = fetch(client, get(fake.url(kApi, "/empty")));
  auto again = fetch(client, get(fake.url(kApi, "/a")));
  ASSERT_TRUE(first && head && empty && again);
  EXPECT_EQ(first->exact_size, 1u);
  // A HEAD answer's length describes a body that is not there.
  EXPECT_EQ(head->exact_size, std::nullopt);
  EXPECT_EQ(head->body, "");
  // The field announces the 1 byte that a GET would return, and it is passed on although the HEAD
  // answer has no body.
  EXPECT_EQ(head->headers.get("content-length"), "1");
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->body, "");
  // Four requests, one after another, on a single connection.
  EXPECT_EQ(fake.connections(), 1u);
}

// A caller on another thread than the client's loop is answered on its own
// thread, whether an answer is at hand when it asks or comes later.
TEST_F(ClientTest, ACallerOnAnotherThreadGetsEveryAnswer) {
  // With a buffer of 100,000 bytes this body has to be refilled many times, so the reader keeps
  // waiting for pieces. The small body is more likely to be complete when it is asked for.
  fake.route("GET", "/big").reply(200).generated(3'000'000);
  fake.route("GET", "/small").reply(200, "small");
  auto loops = runtime.loop_executors();
  ASSERT_EQ(loops.size(), 2u);
  // The client lives on the first loop and the caller below runs on the second, so each answer has
  // to cross between threads.
  auto client = Client::create(loops[0], network.client_options({.body_buffer = 100'000}));
  ASSERT_TRUE(client);
  auto result = asio::co_spawn(loops[1], [&]() -> asio::awaitable<std::string> {
    // Taken once on the caller's loop and compared after each await, since a coroutine resumed by
    // the wrong executor would continue on the other thread.
    const auto caller = std::this_thread::get_id();
    std::string report;
    for (int round = 0; round < 4; ++round) {
      for (const char* path : {"/big", "/small"}) {
        auto response = co_await client->send(get(fake.url(kApi, path)));
        // Errors are returned as the report itself, so the comparison at the end shows what went
        // wrong.
        if (!response) co_return response.error().message;
        if (std::this_thread::get_id() != caller) co_return "a head came on another thread";
        std::size_t bytes = 0;
        for (;;) {
          auto piece = co_await response->body.next();
          if (std::this_thread::get_id() != caller) co_return "a piece came on another thread";
          if (!piece) co_return piece.error().message;
          if (!*piece) break;
          bytes += (*piece)->size();
        }
        report += std::to_string(bytes) + " ";
      }
    }
    co_return report;
  }, asio::use_future).get();
  // Four rounds of two paths give eight counts. Alternating them checks that a large transfer
  // leaves nothing behind for the small one that follows.
  EXPECT_EQ(result, "3000000 5 3000000 5 3000000 5 3000000 5 ");
}

// A client made for several loops runs each transfer on the loop that sent
// it (curl's connect-time check runs on the transfer's strand), and keeps its
// connections per loop.
TEST_F(ClientTest, ATransferRunsOnTheLoopItWasSentFrom) {
  fake.route("GET", "/a").reply(200, "a");
  std::mutex mutex;
  std::vector<std::thread::id> checked_on;
  auto options = network.client_options({});
  // The original check is copied into inner before the assignment replaces it. The wrapper notes
  // the thread and then lets the test network decide as before.
  options.address_check = [&, inner = options.address_check](const asio::ip::address& address) {
    std::lock_guard lock(mutex);
    checked_on.push_back(std::this_thread::get_id());
    return inner(address);
  };
  auto loops = runtime.loop_executors();
  ASSERT_EQ(loops.size(), 2u);
  // Given the whole list of loops, the client can keep a set of connections for each, unlike a
  // client created with one executor.
  auto client = Client::create(loops, options);
  ASSERT_TRUE(client);
  // Starts one request on the given loop and waits for it, so the three requests do not overlap.
  // It returns the thread on which the coroutine ended and whether the body was right.
  auto send_from = [&](const asio::any_io_executor& loop) {
    return asio::co_spawn(loop, [&]() -> asio::awaitable<std::pair<std::thread::id, bool>> {
      auto response = co_await client->send(get(fake.url(kApi, "/a")));
      if (!response) co_return std::pair{std::this_thread::get_id(), false};
      auto body = co_await response->body.read_all(10);
      co_return std::pair{std::this_thread::get_id(), body.value_or("") == "a"};
    }, asio::use_future).get();
  };
  std::vector<std::thread::id> sent_on;
  for (const auto& loop : {loops[1], loops[0], loops[1]}) {
    auto [thread, ok] = send_from(loop);
    EXPECT_TRUE(ok);
    sent_on.push_back(thread);
  }
  // If both loops shared a thread, the comparison of thread ids below would prove nothing, so the
  // test stops here.
  ASSERT_NE(sent_on[0], sent_on[1]);
  // One new connection per loop, each checked on its own loop's thread; the
  // third request reuses the first loop's connection.
  std::lock_guard lock(mutex);
  // Three requests lead to two checks, since an address is checked only when a new connection is
  // opened.
  EXPECT_EQ(checked_on, (std::vector{sent_on[0], sent_on[1]}));
  EXPECT_EQ(fake.connections(), 2u);
}

// The clock of the total limit must already run during the lookup, before there is any transfer
// that curl could time.
TEST_F(ClientTest, TheTotalTimeLimitCoversASlowResolver) {
  auto options = network.client_options({.total_timeout = 300ms});
  options.resolver = [](std::string) -> asio::awaitable<platform::Result<std::vector<asio::ip::address>>> {
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
    // as_tuple turns a cancelled wait into an error code instead of an exception, so the resolver
    // goes on to its co_return and reports that it was cancelled.
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return platform::fail(platform::Errc::cancelled, "lookup abandoned");
  };
  auto client = Client::create(runtime.executor(), options);
  ASSERT_TRUE(client);
  auto got = fetch(*client, get(fake.url(kApi, "/x")));
  ASSERT_FALSE(got);
  // The caller learns that the time ran out, not that the lookup was cancelled, which is only a
  // consequence of it.
  EXPECT_EQ(got.error().kind, ErrorKind::timeout) << got.error().message;
}

// The limit covers everything up to the final head, including the lookup and all redirects, and
// stops counting once that head is there.
TEST_F(ClientTest, AnAnswerTimeLimitBoundsTheHeadNotTheBody) {
  auto follow = [](const RedirectAttempt&) -> std::expected<void, std::string> { return {}; };
  fake.route("GET", "/slow-head").reply(200, "late").delay(std::chrono::hours(1));
  // Each of the two answers takes 200 ms and so keeps within 300 ms alone. Together they need 400
  // ms, which is too late if one clock runs over both hops.
  fake.route("GET", "/hop").delay(200ms).redirect(302, "/second");
  fake.route("GET", "/second").reply(200, "found").delay(200ms);
  fake.route("GET", "/trickle").reply(200).generated(200).trickle(10, 20ms);
  auto slow_resolver = network.client_options();
  slow_resolver.resolver = [](std::string) -> asio::awaitable<platform::Result<std::vector<asio::ip::address>>> {
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return platform::fail(platform::Errc::cancelled, "lookup abandoned");
  };
  auto following = make_client({.redirect_policy = follow});
  auto resolving_slowly = Client::create(runtime.executor(), slow_resolver);
  ASSERT_TRUE(resolving_slowly);
  struct Case {
    std::string name;
    // A reference, because the cases share clients that were created above and outlive the list.
    const Client& client;
    std::string path;
  };
  const std::vector<Case> late = {
      {"the head never comes", following, "/slow-head"},
      {"two hops in time each, not together", following, "/hop"},
      {"the resolver never answers", *resolving_slowly, "/slow-head"},
  };
  for (const auto& c : late) {
    auto request = get(fake.url(kApi, c.path));
    // Set on the request, not on the client, so one client can serve requests with different
    // limits.
    request.answer_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto got = fetch(c.client, request);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, ErrorKind::timeout) << c.name << ": " << got.error().message;
    // Far above the 300 ms limit and far below the hour that the slow parts would take, so it
    // separates the two clearly.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
  }

  // 400 ms of body after a head that came at once.
  auto request = get(fake.url(kApi, "/trickle"));
  // The body alone takes twice this limit, so reading it whole shows that the limit no longer
  // applies.
  request.answer_timeout = 200ms;
  auto got = fetch(following, request);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body.size(), 200u);
}

// known_addresses is asked before the resolver, and a usable answer from it makes the lookup
// unnecessary. The test plays the part of a cache that its own resolver fills.
TEST_F(ClientTest, KnownAddressesSpareTheResolver) {
  auto options = network.client_options();
  std::map<std::string, std::vector<asio::ip::address>> known;
  int lookups = 0;
  // Wraps the resolver of the test network, copied into inner before it is replaced, to count the
  // calls and to remember what was found.
  options.resolver = [&, inner = options.resolver](std::string host)
      -> asio::awaitable<platform::Result<std::vector<asio::ip::address>>> {
    ++lookups;
    auto found = co_await inner(host);
    // Only a successful lookup is stored, so a failure would not be offered later as a known
    // address.
    if (found) known[host] = *found;
    co_return found;
  };
  options.known_addresses = [&](const std::string& host) -> std::optional<std::vector<asio::ip::address>> {
    if (auto it = known.find(host); it != known.end()) return it->second;
    return std::nullopt;
  };
  // The replies are used in turn, one per request, so the body "two" shows that the second fetch
  // really reached the server.
  fake.route("GET", "/x").reply(200, "one").then().reply(200, "two").then().reply(200, "three");
  auto client = Client::create(runtime.executor(), options);
  ASSERT_TRUE(client);
  auto first = fetch(*client, get(fake.url(kApi, "/x")));
  auto second = fetch(*client, get(fake.url(kApi, "/x")));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->body, "two");
  // The first request finds nothing known and asks the resolver, which stores the address. The
  // second finds it there, so two requests cost one lookup.
  EXPECT_EQ(lookups, 1);
  // An empty answer is no answer: the resolver is asked.
  known[kApi] = {};
  auto third = fetch(*client, get(fake.url(kApi, "/x")));
  ASSERT_TRUE(third);
  // The entry exists but holds no address, which leaves nothing to connect to, so the count goes
  // from 1 to 2.
  EXPECT_EQ(lookups, 2);
}

}  // namespace
}  // namespace platform::client::test
