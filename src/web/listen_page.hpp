#pragma once

#include "web/http_message.hpp"

namespace velmora {

// GET /listen: 200, text/html: the browser player (web/page_assets.hpp), which opens the
// stream with a token the person types in and plays it. The page never holds the token
// itself; it is not personal to a request, so it is the same for everyone.
HttpResponse serve_listen_page();

}  // namespace velmora
