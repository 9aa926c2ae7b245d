/*
 * Answers /listen with the built-in player page, copied into a new body.
 */
#include "web/listen_page.hpp"

#include <string>

#include "web/page_assets.hpp"

namespace velmora {

HttpResponse serve_listen_page() {
    return make_response(HttpStatus::ok, "text/html; charset=utf-8", std::string(listen_page_html()));
}

}  // namespace velmora
