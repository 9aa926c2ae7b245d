#pragma once

#include <cstdint>
#include <string>

#include "web/http_message.hpp"
#include "web/shared_state.hpp"

namespace velmora {

// The compact JSON answer of /clock: {"clockUs":N}.
std::string clock_json(std::uint64_t clock_us);

// GET /clock?token=TOKEN: 200, application/json, the sender's clock (sender_clock_us) read as
// the answer is made, never stored by a cache. A listener times its requests: those with the
// shortest round trip tell it best how its own clock stands to the sender's, and so when each
// chunk, stamped with this clock, is due. The token as on /ws: 400 when it is missing or
// repeated, 401 when it is wrong.
HttpResponse serve_clock(const SharedState& state, const HttpRequest& request);

}  // namespace velmora
