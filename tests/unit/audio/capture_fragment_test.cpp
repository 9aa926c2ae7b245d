// The capture fragment chosen for each audio server, by the names the servers give themselves.

#include "audio/capture_fragment.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(CaptureFragment, SuitsTheServerThatAnswers) {
    struct Case {
        std::string_view server_name;
        std::uint32_t frames;
    };
    for (const auto& [server_name, frames] : {
             Case{"pulseaudio", 480},
             Case{"PulseAudio (on PipeWire 0.3.65)", 1024},
             Case{"PulseAudio (on PipeWire 1.2.7)", 1024},
             Case{"", 1024},  // no server could be asked
             Case{"pulseaudio-look-alike", 1024},
         }) {
        EXPECT_EQ(capture_fragment_frames(server_name), frames) << server_name;
    }
}

}  // namespace
}  // namespace velmora
