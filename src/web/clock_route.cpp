#include "web/clock_route.hpp"

#include <utility>
#include <variant>

#include "audio/sender_clock.hpp"
#include "web/json_writer.hpp"
#include "web/query_string.hpp"
#include "web/token_query.hpp"

namespace velmora {

std::string clock_json(std::uint64_t clock_us) {
    return JsonObjectWriter{}.unsigned_number("clockUs", clock_us).finish();
}

HttpResponse serve_clock(const SharedState& state, const HttpRequest& request) {
    auto token = take_token(parse_form_urlencoded(split_target(std_view(request.target())).query));
    if (auto* refusal = std::get_if<HttpResponse>(&token)) {
        return std::move(*refusal);
    }
    if (!tokens_equal(std::get<std::string>(token), state.token)) {
        return make_response(HttpStatus::unauthorized);
    }
    // Read after the checks, as the last step before the answer is written: the listener
    // places the reading halfway through its round trip, which the sender's own work after
    // the reading would skew.
    HttpResponse response = make_response(HttpStatus::ok, "application/json", clock_json(sender_clock_us()));
    response.set(boost::beast::http::field::cache_control, "no-store");
    return response;
}

}  // namespace velmora
