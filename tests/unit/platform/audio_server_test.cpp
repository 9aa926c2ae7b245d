// The audio server's name, asked of the tests' private server (the fixture "audio") and of a
// server that is not there.

#include "platform/audio_server.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/linux/audio_server.hpp"
#include "support/test_platform.hpp"

namespace velmora {
namespace {

TEST(AudioServerName, IsTheNameTheTestServerGivesItself) {
    // Without a reachable server the test is skipped, not failed.
    if (!test::pulse_server_reachable()) {
        GTEST_SKIP() << test::NO_PULSE_SERVER_MESSAGE;
    }
    const auto name = audio_server_name();
    ASSERT_TRUE(name.has_value());
    // Under PipeWire the name need only contain "on PipeWire", as the rest of it is not fixed
    // here. A PulseAudio test server must answer exactly "pulseaudio".
    if (test::test_audio_server() == test::AudioServer::pipewire) {
        EXPECT_NE(name->find("on PipeWire"), std::string::npos) << *name;
    } else {
        EXPECT_EQ(*name, "pulseaudio");
    }
}

TEST(AudioServerName, IsNothingWhenNoServerAnswers) {
    const char* previous = std::getenv("PULSE_SERVER");
    // Copied at once, because the setenv calls that follow may overwrite the text getenv pointed
    // to.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    const auto dead = std::filesystem::temp_directory_path() / "velmora-no-server" / "native";
    // The path lies in a directory this test never creates, so no server can be listening there.
    test::set_environment("PULSE_SERVER", "unix:" + dead.string());
    const auto name = audio_server_name();
    // Restored before the expectation, so a failure cannot leave PULSE_SERVER pointing at the dead
    // path for later tests.
    test::set_environment("PULSE_SERVER", saved);
    EXPECT_FALSE(name.has_value()) << *name;
}

}  // namespace
}  // namespace velmora
