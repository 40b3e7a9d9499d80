/*
 * Calls the functions that build error replies directly, with no server, and compares each reply's
 * status, headers and body with a table. The head is flattened into a list of lines, so one
 * comparison covers names, values and order, and a missing or an extra header fails as well.
 * Bodies are compared with MESSAGE_SUFFIX appended, so the tables hold only the words before it. A
 * change to a text, a status or the order in which headers are set has to be made in these tables
 * too.
 */
#include "velto/src/errors/error_replies.hpp"

#include <gtest/gtest.h>

#include "velto/src/errors/messages.hpp"

namespace velto {
namespace {

namespace http = platform::http;

// The head as "name: value" lines in order, the status first.
std::vector<std::string> head_lines(const http::Response& res) {
  // The status goes in as a bare number, such as "404", without its reason phrase. Header names
  // are copied as stored and compared with case, which is why the expected lists mix
  // "Content-Type" with lower-case names.
  std::vector<std::string> lines{std::to_string(static_cast<int>(res.status()))};
  for (const auto& field : res.head) {
    lines.push_back(std::string(field.name_string()) + ": " + std::string(field.value()));
  }
  return lines;
}

TEST(StreamErrorResponse, EachKindAnswersWithItsStatusTextAndHeaders) {
  const std::string suffix(MESSAGE_SUFFIX);
  // The head starts with the status, in the form head_lines gives it; the body leaves out the
  // suffix.
  struct Case {
    StreamErrorKind kind;
    std::vector<std::string> head;
    std::string body;
  };
  const std::string text = "Content-Type: text/plain; charset=utf-8";
  const std::string no_store = "cache-control: no-store";
  // Only RateLimited and Busy carry retry-after, and it stands before cache-control. Some kinds
  // share a status and differ in their text: Upstream and TooLarge are both 502, RateLimited and
  // Busy both 503.
  const Case cases[] = {
      {StreamErrorKind::Invalid, {"422", text, no_store}, "invalid episode stream request"},
      {StreamErrorKind::Stale, {"409", text, no_store}, "stale episode stream resource"},
      {StreamErrorKind::NotFound, {"404", text, no_store}, "this episode is unavailable from all providers"},
      {StreamErrorKind::Upstream, {"502", text, no_store}, "unable to load this episode; please try again"},
      {StreamErrorKind::RateLimited, {"503", text, "retry-after: 5", no_store},
       "anime stream source is rate limited; retry shortly"},
      {StreamErrorKind::Busy, {"503", text, "retry-after: 5", no_store},
       "stream proxy is at upstream capacity; retry shortly"},
      {StreamErrorKind::TooLarge, {"502", text, no_store},
       "upstream media segment exceeds the configured safety limit"},
  };
  for (const auto& c : cases) {
    const auto res = stream_error_response(c.kind);
    EXPECT_EQ(head_lines(res), c.head) << to_string(c.kind);
    // std::get throws if the body holds another alternative, so this also checks that the reply
    // carries a plain string.
    EXPECT_EQ(std::get<std::string>(res.body), c.body + suffix) << to_string(c.kind);
  }
}

TEST(RefusalResponse, LayersRefuseFromTheSameTable) {
  const std::string suffix(MESSAGE_SUFFIX);
  struct Case {
    EngineRefusal refusal;
    std::vector<std::string> head;
    std::string body;
  };
  const std::string text = "Content-Type: text/plain; charset=utf-8";
  const std::string no_store = "cache-control: no-store";
  // The headers differ from row to row. ClientAddressUnavailable is the one refusal without
  // cache-control. A retry-after, 1 second for the request limit and 2 for memory pressure, comes
  // before cache-control, while x-error-class comes after it.
  const Case cases[] = {
      {EngineRefusal::ClientAddressUnavailable, {"503", text}, "client address unavailable"},
      {EngineRefusal::MetricsAccessDenied, {"403", text, no_store}, "metrics access denied"},
      {EngineRefusal::ClientRequestLimitReached, {"429", text, "retry-after: 1", no_store},
       "client request limit reached"},
      {EngineRefusal::MemoryPressure, {"503", text, "retry-after: 2", no_store},
       "proxy is busy, try again shortly"},
      {EngineRefusal::DeadlineExceeded, {"504", text, no_store, "x-error-class: network-timeout"},
       "the source took too long to respond"},
      {EngineRefusal::NotConfigured, {"503", text, no_store, "x-error-class: not-configured"},
       "no stream provider is configured"},
  };
  for (const auto& c : cases) {
    const auto res = refusal_response(c.refusal);
    EXPECT_EQ(head_lines(res), c.head) << c.body;
    EXPECT_EQ(std::get<std::string>(res.body), c.body + suffix);
  }
}

// The page shows this text as it is: it names what to set and where the
// README explains it, with the entry's status and class.
TEST(RefusalResponse, NotConfiguredNamesTheVariables) {
  // Two names, to show how they are joined: in the order given, with a comma and a space between
  // them, after "set any of".
  const std::string variables[] = {"NALVO_ENDPOINT_TITLES_API", "NALVO_ENDPOINT_MOVY_API"};
  const auto res = not_configured_response("no movie or show stream provider is configured", variables);
  EXPECT_EQ(head_lines(res), (std::vector<std::string>{"503", "Content-Type: text/plain; charset=utf-8",
                                                       "cache-control: no-store", "x-error-class: not-configured"}));
  EXPECT_EQ(std::get<std::string>(res.body),
            "no movie or show stream provider is configured; set any of NALVO_ENDPOINT_TITLES_API, "
            "NALVO_ENDPOINT_MOVY_API (\"Getting something to play\" in the README)" + std::string(MESSAGE_SUFFIX));
}

// A movie's texts never call it an episode; the kinds that name nothing keep
// their words, and every reply keeps its kind's status and headers.
TEST(StreamErrorResponse, AMoviesTextsSayMovie) {
  const std::string suffix(MESSAGE_SUFFIX);
  // Holds no head, because the loop checks a movie's head against the episode's for the same kind,
  // and the first test already pins that one to exact values.
  const struct {
    StreamErrorKind kind;
    std::string text;
  } cases[] = {
      {StreamErrorKind::Invalid, "invalid movie stream request"},
      {StreamErrorKind::Stale, "stale movie stream resource"},
      {StreamErrorKind::NotFound, "this movie is unavailable from all providers"},
      {StreamErrorKind::Upstream, "unable to load this movie; please try again"},
      {StreamErrorKind::RateLimited, "anime stream source is rate limited; retry shortly"},
      {StreamErrorKind::Busy, "stream proxy is at upstream capacity; retry shortly"},
      {StreamErrorKind::TooLarge, "upstream media segment exceeds the configured safety limit"},
  };
  for (const auto& c : cases) {
    const auto movie = stream_error_response(c.kind, StreamSubject::Movie);
    const auto episode = stream_error_response(c.kind, StreamSubject::Episode);
    EXPECT_EQ(std::get<std::string>(movie.body), c.text + suffix);
    // Status and headers may not depend on the subject; only the wording may.
    EXPECT_EQ(head_lines(movie), head_lines(episode)) << c.text;
    // Leaving the subject out must give the episode text, so Episode is the default that callers
    // with one argument rely on.
    EXPECT_EQ(std::get<std::string>(episode.body), std::get<std::string>(stream_error_response(c.kind).body));
  }
  // A missing dub has the status and text of an episode that was not found. Only x-error-class
  // tells the two apart, so a client that wants to treat them differently has to read that header.
  const auto dub = dub_unavailable_response();
  EXPECT_EQ(head_lines(dub), (std::vector<std::string>{"404", "Content-Type: text/plain; charset=utf-8",
                                                       "cache-control: no-store", "x-error-class: dub-unavailable"}));
  EXPECT_EQ(std::get<std::string>(dub.body), "this episode is unavailable from all providers" + suffix);
}

}  // namespace
}  // namespace velto
