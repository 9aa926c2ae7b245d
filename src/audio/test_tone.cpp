/*
 * Runs the test-tone loop on a chunk ticker built from the coroutine's own executor.
 */
#include "audio/test_tone.hpp"

namespace velmora {

boost::asio::awaitable<void> run_test_tone(HubPublisher hub, std::shared_ptr<TestToneSwitch> tone_switch) {
    ChunkTicker ticker(co_await boost::asio::this_coro::executor);
    co_await run_test_tone_on(ticker, std::move(hub), std::move(tone_switch));
}

}  // namespace velmora
