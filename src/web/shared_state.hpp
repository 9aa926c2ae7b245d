#pragma once

#include <memory>
#include <string>

#include "audio/audio_hub.hpp"
#include "audio/audio_stats.hpp"
#include "audio/test_tone_switch.hpp"
#include "status/status_file_cache.hpp"

namespace velmora {

// What every request handler sees. Built once at start-up and never changed afterwards,
// so handlers share it through a pointer to const and never wait for each other.
struct SharedState {
    std::string token;
    std::string payload;
    std::string qr_svg;
    std::shared_ptr<const StatusFileCache> status_file;  // none without --status-file
    HubPublisher hub;
    std::shared_ptr<AudioStats> stats;
    std::shared_ptr<TestToneSwitch> test_tone;
};

}  // namespace velmora
