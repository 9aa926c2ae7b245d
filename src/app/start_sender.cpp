/*
 * Prepares a run as one coroutine: pairing data, shared statistics and the test-tone switch, the
 * audio source, a hub fed by the source and the tone, the router over the shared state, and
 * finally the listening socket. Each failing step returns its error at once. The result hands the
 * acceptor and router to the run modes, and ready_lines formats the announcement from it.
 */
#include "app/start_sender.hpp"

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "audio/audio_hub.hpp"
#include "audio/forward_chunks.hpp"
#include "audio/sources/source_selection.hpp"
#include "audio/test_tone.hpp"
#include "audio/test_tone_switch.hpp"
#include "pairing/pairing.hpp"
#include "web/acceptor.hpp"
#include "web/router.hpp"
#include "web/shared_state.hpp"

namespace velmora {

boost::asio::awaitable<Result<StartedSender>> start_sender(SenderConfig config, Runtime& runtime) {
    const auto executor = runtime.executor();

    // The pairing URL must carry the port that is actually served. A fixed port is bound
    // last, after the source has started; port 0 is bound first so the system's choice is
    // known before the URL is built.
    std::optional<boost::asio::ip::tcp::acceptor> early_acceptor;
    std::uint16_t port = config.port;
    // With --port 0 the socket is bound here and the system's choice (say 53211) goes into the
    // pairing URL; any other port is used as given and bound only at the end.
    if (port == 0) {
        auto bound = bind_acceptor(executor, 0);
        if (!bound) {
            co_return std::move(bound).error();
        }
        port = bound.value().local_endpoint().port();
        early_acceptor.emplace(std::move(bound).value());
    }
    // Pairing: token, address, URL, QR code.
    auto pairing = make_pairing_info(port);
    if (!pairing) {
        co_return std::move(pairing).error();
    }

    auto stats = std::make_shared<AudioStats>();
    auto test_tone = std::make_shared<TestToneSwitch>();

    // Only the capture command is moved out of config; its port and status file are still read
    // further down.
    auto source = choose_and_start_source(
        SourceRequest{.capture_command = std::move(config.capture_command), .input = config.input}, stats, runtime);
    if (!source) {
        co_return std::move(source).error();
    }

    // The hub starts without receivers: the receiver that comes with it is dropped at once.
    HubPublisher hub = make_audio_hub().first;
    // Both tasks run detached on the runtime and publish into the same hub, which the shared state
    // below also holds.
    boost::asio::co_spawn(executor, forward_chunks(std::move(source).value(), hub), boost::asio::detached);
    boost::asio::co_spawn(executor, run_test_tone(hub, test_tone), boost::asio::detached);

    auto shared = std::make_shared<const SharedState>(SharedState{
        .token = std::move(pairing->token),
        .payload = pairing->payload,
        .qr_svg = std::move(pairing->qr_svg),
        .status_file = config.status_file ? std::make_shared<const StatusFileCache>(*config.status_file) : nullptr,
        .hub = std::move(hub),
        .stats = stats,
        .test_tone = test_tone,
    });
    auto router = std::make_shared<const Router>(shared, local_names());

    // A fixed port is bound only now, after the source has started, so a port already in use fails
    // at this last step.
    boost::asio::ip::tcp::acceptor acceptor =
        early_acceptor ? std::move(*early_acceptor) : boost::asio::ip::tcp::acceptor(executor);
    if (!early_acceptor) {
        auto bound = bind_acceptor(executor, config.port);
        if (!bound) {
            co_return std::move(bound).error();
        }
        acceptor = std::move(bound).value();
    }

    co_return StartedSender{
        .acceptor = std::move(acceptor),
        .router = std::move(router),
        .payload = std::move(pairing->payload),
        .status_file = config.status_file,
        .stats = std::move(stats),
        .port = port,
        .lan_address = pairing->host,
    };
}

std::string ready_lines(const StartedSender& started) {
    return "PC Velmora Sender is ready\n"
           "Local service: http://" +
           started.lan_address.to_string() + ":" + std::to_string(started.port) +
           "\n"
           "Payload: " +
           started.payload + "\n";
}

}  // namespace velmora
