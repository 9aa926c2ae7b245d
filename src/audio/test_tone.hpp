#pragma once

#include <memory>

#include "core/asio_awaitable.hpp"

#include <boost/asio/this_coro.hpp>

#include "audio/audio_hub.hpp"
#include "audio/chunk_ticker.hpp"
#include "audio/test_tone_switch.hpp"
#include "audio/tone_generator.hpp"

namespace velmora {

inline constexpr float TEST_TONE_AMPLITUDE = 0.18f;

// Publishes one chunk of the 440 Hz test tone into the hub at every tick while the switch
// is on; does nothing (and allocates nothing) while it is off. Chunks that find no
// receiver are dropped. Never ends on its own.
template <class Ticker>
boost::asio::awaitable<void> run_test_tone_on(Ticker& ticker, HubPublisher hub,
                                              std::shared_ptr<TestToneSwitch> tone_switch) {
    ToneGenerator tone(TEST_TONE_AMPLITUDE);
    for (;;) {
        co_await ticker.next_tick();
        if (!tone_switch->is_on()) {
            continue;
        }
        hub.publish(make_chunk(tone.next_chunk()));
    }
}

// The test tone on the runtime's clock, every 20 ms.
boost::asio::awaitable<void> run_test_tone(HubPublisher hub, std::shared_ptr<TestToneSwitch> tone_switch);

}  // namespace velmora
