// HTTP request bytes through the parser the service uses (same limits) and the router;
// the answer is serialized as it would be sent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <variant>

#include <boost/beast/http.hpp>

#include "audio/audio_hub.hpp"
#include "fuzz_input.hpp"
#include "web/router.hpp"
#include "web/shared_state.hpp"

namespace {

using namespace velmora;

std::shared_ptr<const Router> make_router() {
    auto state = std::make_shared<const SharedState>(SharedState{
        .token = "AbCdEfGhIjKlMnOpQrStUv12",
        .payload = "velmora://connect?host=192.168.0.7&port=48100&token=AbCdEfGhIjKlMnOpQrStUv12"
                   "&codec=pcm_f32le&sampleRate=48000&channels=2",
        .qr_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
        .status_file = nullptr,
        .hub = make_audio_hub().first,
        .stats = std::make_shared<AudioStats>(),
        .test_tone = std::make_shared<TestToneSwitch>(),
    });
    return std::make_shared<const Router>(state, LocalNames("velmora-host"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace http = boost::beast::http;
    static const auto router = make_router();

    const auto input = fuzzing::pieced(data, size);
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(16 * 1024);
    parser.eager(true);
    std::string_view rest = input.bytes;
    std::string pending;  // what the parser has not taken yet, as a connection's buffer holds it
    while (!parser.is_done()) {
        const std::size_t take = std::min(input.piece_size, rest.size());
        if (take == 0) {
            return 0;
        }
        pending.append(rest.substr(0, take));
        rest.remove_prefix(take);
        boost::beast::error_code error;
        const std::size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), error);
        if (error && error != http::error::need_more) {
            return 0;
        }
        pending.erase(0, used);
        // As the service does: a request with Transfer-Encoding is answered from its header
        // alone, and its body is never parsed.
        if (parser.is_header_done() && parser.get().count(http::field::transfer_encoding) > 0) {
            return 0;
        }
    }
    const RouteOutcome outcome = router->route(parser.get());
    if (const auto* response = std::get_if<HttpResponse>(&outcome)) {
        std::ostringstream wire;
        wire << *response;
    }
    return 0;
}
