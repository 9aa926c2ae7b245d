#pragma once

#include <string_view>

#include "web/http_message.hpp"

namespace velmora {

// The browser player: one self-contained page (inline style and script, nothing fetched from
// elsewhere) that opens the stream with a token the person types in and plays it. The page
// never holds the token itself; it is not personal to a request, so it is a constant.
extern const std::string_view LISTEN_PAGE;

// GET /listen: 200, text/html.
HttpResponse serve_listen_page();

}  // namespace velmora
