/*
 * Starts an in-process web service on a loopback port for unit tests. make_test_state builds an
 * audio hub, stats and a tone switch, and wraps them with the fixed test strings in a const
 * SharedState. It also hands back the publisher and shared pointers so tests can drive and inspect
 * the same objects the service sees. RunningService binds an acceptor and spawns run_service with
 * a Router on its io_context. It then runs that context on worker threads until its destructor
 * stops it and joins them.
 */
#pragma once

// An in-process web service on 127.0.0.1 for tests: a SharedState with a real hub, the
// router, and run_service on its own io_context threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "audio/audio_hub.hpp"
#include "web/http_service.hpp"
#include "web/router.hpp"
#include "web/shared_state.hpp"

namespace velmora::test {

inline constexpr const char* TEST_TOKEN = "AbCdEfGhIjKlMnOpQrStUv12";
inline constexpr const char* TEST_PAYLOAD =
    "velmora://connect?host=192.168.0.7&port=48100&token=AbCdEfGhIjKlMnOpQrStUv12&codec=pcm_f32le"
    "&sampleRate=48000&channels=2";
inline constexpr const char* TEST_SVG = "<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M1 1h1\"/></svg>";

struct TestState {
    std::shared_ptr<const SharedState> shared;
    std::shared_ptr<AudioStats> stats;
    std::shared_ptr<TestToneSwitch> tone;
    HubPublisher publisher;
};

// A StatusFileCache is built only when a path is given; otherwise SharedState gets nullptr for it.
inline TestState make_test_state(std::optional<std::filesystem::path> status_file = std::nullopt) {
    auto [publisher, first_receiver] = make_audio_hub();
    auto stats = std::make_shared<AudioStats>();
    auto tone = std::make_shared<TestToneSwitch>();
    auto shared = std::make_shared<const SharedState>(SharedState{
        TEST_TOKEN, TEST_PAYLOAD, TEST_SVG,
        status_file ? std::make_shared<const StatusFileCache>(*status_file) : nullptr, publisher, stats, tone});
    return TestState{std::move(shared), std::move(stats), std::move(tone), std::move(publisher)};
}

class RunningService {
public:
    explicit RunningService(std::optional<std::filesystem::path> status_file = std::nullopt, unsigned threads = 2)
        : state_(make_test_state(std::move(status_file))) {
        namespace asio = boost::asio;
        // Port 0 lets the OS pick a free port, so tests don't collide; the real port must be read
        // here, before the acceptor is moved into the coroutine.
        asio::ip::tcp::acceptor acceptor(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port_ = acceptor.local_endpoint().port();
        auto router = std::make_shared<const Router>(state_.shared, local_names());
        // co_spawn wants a default-constructible result, so the Error stays inside.
        asio::co_spawn(
            io_,
            [acceptor = std::move(acceptor), router = std::move(router)]() mutable -> asio::awaitable<void> {
                co_await run_service(std::move(acceptor), std::move(router));
            },
            asio::detached);
        for (unsigned i = 0; i < threads; ++i) {
            // Every thread runs the same io_context, so with the default of two threads, handlers
            // may run concurrently.
            threads_.emplace_back([this] { io_.run(); });
        }
    }

    ~RunningService() {
        // stop makes each run() return even while the accept loop or connections are pending, so
        // the joins below finish.
        io_.stop();
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    std::uint16_t port() const { return port_; }
    TestState& state() { return state_; }
    HubPublisher& publisher() { return state_.publisher; }

private:
    // Declared first, so it is destroyed after state_ and threads_.
    boost::asio::io_context io_;
    TestState state_;
    std::uint16_t port_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace velmora::test
