#include "platform/http/framing.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <vector>

namespace platform::http {

namespace {

constexpr std::string_view kOptionalSpace = " \t";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kOptionalSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kOptionalSpace);
  return text.substr(first, last - first + 1);
}

// The transfer codings of every Transfer-Encoding field, in order. Empty list
// elements are skipped, as the list syntax allows.
std::vector<std::string_view> transfer_codings(const bh::request_header<>& head) {
  std::vector<std::string_view> codings;
  const auto [first, last] = head.equal_range(Field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view rest = field->value();
    for (;;) {
      const auto comma = rest.find(',');
      if (auto coding = trim(rest.substr(0, comma)); !coding.empty()) codings.push_back(coding);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return codings;
}

bool is_chunked(std::string_view coding) { return boost::beast::iequals(coding, "chunked"); }

}  // namespace

std::expected<Framing, Status> judge_head(const bh::request_header<>& head) {
  if (head.count(Field::host) > 1) return std::unexpected(Status::bad_request);
  if (head.find(Field::transfer_encoding) == head.end()) return Framing::reusable;

  // Only a final "chunked" tells where the body ends; any other final coding
  // leaves the length unknown, and reading on would take the body for the
  // next request.
  const auto codings = transfer_codings(head);
  if (codings.empty() || !is_chunked(codings.back())) return std::unexpected(Status::bad_request);
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (is_chunked(codings[i])) return std::unexpected(Status::bad_request);
  }
  // The framing is sound, but the body would reach the handler still encoded.
  if (codings.size() > 1) return std::unexpected(Status::not_implemented);

  // HTTP/1.0 has no chunked coding: an intermediary of that version may have
  // framed the message differently, so the connection is not trusted after it.
  return head.version() < 11 ? Framing::close_after : Framing::reusable;
}

std::size_t chunked_window(std::string_view pending, std::size_t max_chunk_line,
                           std::size_t max_trailer) {
  // The line end after a chunk's data is parsed together with the next line.
  const std::size_t lead = pending.starts_with("\r\n") ? 2 : 0;
  const auto line = pending.substr(lead, max_chunk_line + 2);
  if (line.find("\r\n") == std::string_view::npos) return lead + max_chunk_line + 2;
  // A complete line is taken at once unless it is the last chunk's, which
  // waits for the end of the trailer section. Inside a chunk's data the window
  // only sets how much is copied per step.
  return lead + std::max(max_trailer, max_chunk_line + 2);
}

}  // namespace platform::http
