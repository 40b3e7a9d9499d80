// Writes a Response on a connection, waiting at most the send idle time each
// time the client leaves no room for more.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "platform/http/connection.hpp"
#include "platform/http/message.hpp"

namespace platform::http {

// Writes `response`; for HEAD (`head_only`) the head alone, with the length
// the body would have had. An error means the connection cannot go on:
// boost::beast::error::timeout when the client stopped reading,
// asio::error::operation_aborted when the body failed or did not match its
// length (the reply is cut short rather than completed wrongly).
asio::awaitable<boost::system::error_code> write_response(Connection& connection,
                                                          Response response, bool head_only);

// A reply the server makes itself, before or instead of the application's:
// the status's reason as plain text, closing the connection.
Response server_reply(Status status);
// The same with a text of its own, for a status whose reason alone does not
// tell the client what to do.
Response server_reply(Status status, std::string text);

}  // namespace platform::http
