// The text of the server's answer to a request head larger than its limit
// (431). A browser can be made to send such heads through no fault of the
// page asking: a server on another port of the same host may have set many
// large cookies for that host, and the browser then sends them with every
// request to this server, across its restarts, until its cookies for the host
// are cleared. Nothing the server does stops the browser sending them, so when
// the cookies are what made the head too large, the answer says how to mend it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http/message.hpp"

namespace platform::http {

// The answer's text. `taken` is what the parser had taken of the head before
// it gave up (the request line and the fields it had finished) and `unread`
// the bytes it left in the read buffer: together, what the server saw of the
// head, which the client may have cut anywhere. `limit` is the head limit the
// parser applied. The cookies are named for the host in the head's Host field,
// or else `server_host` (the address the client reached); with neither, the
// text only says that the head is too large.
std::string head_too_large_text(const bh::request_header<>& taken, std::string_view unread,
                                std::size_t limit, std::string_view server_host);

}  // namespace platform::http
