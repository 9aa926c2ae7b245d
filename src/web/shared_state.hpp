#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_hub.hpp"
#include "audio/audio_stats.hpp"
#include "audio/test_tone_switch.hpp"

namespace velmora {

// What every request handler sees. Built once at start-up and never changed afterwards,
// so handlers share it through a pointer to const and never wait for each other.
struct SharedState {
    std::string token;
    std::string payload;
    std::string qr_svg;
    std::optional<std::filesystem::path> status_file;
    HubPublisher hub;
    std::shared_ptr<AudioStats> stats;
    std::shared_ptr<TestToneSwitch> test_tone;
};

}  // namespace velmora
