/*
 * Sends each request to one of a fixed set of handlers, matched on the exact path of its target.
 * Router::route runs the Host and Origin check first, so no handler sees a refused request;
 * `guarded` widens that check for POSTs and for the stream and clock paths. It then maps the
 * read-only paths to a GetRoute, where `answer_get` builds the GET answer and HEAD reuses it with
 * the body cleared, and it sends the two test-tone paths to the switch. The state is shared as
 * const, but the tone switch is changed through its pointer.
 */
#include "web/router.hpp"

#include <string_view>
#include <utility>

#include "web/clock_route.hpp"
#include "web/health_report.hpp"
#include "web/listen_page.hpp"
#include "web/query_string.hpp"
#include "web/status_page.hpp"

namespace velmora {
namespace {

namespace http = boost::beast::http;

HttpResponse serve_qr_svg(const SharedState& state) {
    return make_response(HttpStatus::ok, "image/svg+xml; charset=utf-8", state.qr_svg);
}

// Answers 303 to "/" so that the browser loads the status page again with GET instead of repeating
// the POST.
HttpResponse switch_test_tone(const SharedState& state, bool on) {
    state.test_tone->set(on);
    HttpResponse response = make_response(HttpStatus::see_other);
    response.set(http::field::location, "/");
    return response;
}

HttpResponse method_not_allowed(std::string_view allow) {
    HttpResponse response = make_response(HttpStatus::method_not_allowed);
    response.set(http::field::allow, beast_view(allow));
    return response;
}

// HEAD gets the GET answer's status and headers, Content-Length included, and no body.
RouteOutcome without_body(RouteOutcome outcome) {
    // Only a plain response has a body to clear; a StreamAccepted outcome passes through
    // unchanged.
    if (auto* response = std::get_if<HttpResponse>(&outcome)) {
        response->body().clear();
    }
    return outcome;
}

enum class GetRoute { status_page, qr_svg, health, listen, clock, stream };

RouteOutcome answer_get(const SharedState& state, GetRoute route, const HttpRequest& request) {
    switch (route) {
        case GetRoute::status_page: return serve_status_page(state);
        case GetRoute::qr_svg: return serve_qr_svg(state);
        case GetRoute::health: return serve_health(state);
        case GetRoute::listen: return serve_listen_page();
        case GetRoute::clock: return serve_clock(state, request);
        // The upgrade yields either an acceptance or a refusal response, and each is moved into
        // the RouteOutcome as it is.
        case GetRoute::stream: {
            auto upgraded = stream_upgrade(state, request);
            if (auto* accepted = std::get_if<StreamAccepted>(&upgraded)) {
                return std::move(*accepted);
            }
            return std::get<HttpResponse>(std::move(upgraded));
        }
    }
    // Every enumerator returns above; this line only covers a value outside the enumeration.
    return make_response(HttpStatus::not_found);
}

}  // namespace

Router::Router(std::shared_ptr<const SharedState> state, LocalNames names)
    : state_(std::move(state)), names_(std::move(names)) {}

RouteOutcome Router::route(const HttpRequest& request) const {
    const auto path = split_target(std_view(request.target())).path;
    const auto method = request.method();
    // The clock belongs to the stream: whoever may not open the stream gets no answer from it.
    const bool guarded = method == http::verb::post || path == "/ws" || path == "/clock";
    // The check comes before the path lookup, so a refused request gets 421 or 403 even where the
    // path would have given 404 or 405.
    if (auto refusal = check_request_origin(request, names_, guarded)) {
        return std::move(*refusal);
    }

    std::optional<GetRoute> get_route;
    if (path == "/") {
        get_route = GetRoute::status_page;
    } else if (path == "/qr.svg") {
        get_route = GetRoute::qr_svg;
    } else if (path == "/health") {
        get_route = GetRoute::health;
    } else if (path == "/listen") {
        get_route = GetRoute::listen;
    } else if (path == "/clock") {
        get_route = GetRoute::clock;
    } else if (path == "/ws") {
        get_route = GetRoute::stream;
    }
    if (get_route) {
        if (method == http::verb::get) {
            return answer_get(*state_, *get_route, request);
        }
        if (method == http::verb::head) {
            return without_body(answer_get(*state_, *get_route, request));
        }
        // Any other method on a read-only path, such as POST "/", gets 405 and lists the methods
        // it does take.
        return method_not_allowed("GET,HEAD");
    }

    // Only these two exact paths reach the switch; their trailing-slash forms fall through to 404.
    if (path == "/test-tone/on" || path == "/test-tone/off") {
        if (method != http::verb::post) {
            return method_not_allowed("POST");
        }
        return switch_test_tone(*state_, path == "/test-tone/on");
    }
    return make_response(HttpStatus::not_found);
}

}  // namespace velmora
