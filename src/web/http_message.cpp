/*
 * Builds a complete response in one call from a status, an optional content type and a body.
 */
#include "web/http_message.hpp"

#include <utility>

namespace velmora {

HttpResponse make_response(HttpStatus status, std::string_view content_type, std::string body) {
    HttpResponse response(status, 11);
    if (!content_type.empty()) {
        response.set(boost::beast::http::field::content_type, beast_view(content_type));
    }
    response.body() = std::move(body);
    // Content-Length is taken from the body moved in just above, so this must follow it.
    response.prepare_payload();
    return response;
}

}  // namespace velmora
