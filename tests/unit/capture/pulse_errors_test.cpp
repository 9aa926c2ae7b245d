/*
 * Checks how PulseAudio error codes become messages. pulse_open_failure_message sorts each code
 * into a connection failure or a failure to open the monitor. pulse_error_text gives the library's
 * text followed by the code in brackets.
 */
#include <gtest/gtest.h>
#include <pulse/error.h>

#include "capture/linux/pulse_monitor_backend.hpp"

namespace velmora::capture {
namespace {

TEST(PulseOpenFailure, NamesTheStepThatFailed) {
    struct Case {
        int code;
        const char* message;
    };
    // Refused, invalid-server, timeout and access errors count as connection failures; the other
    // three codes count as a failure to open the monitor.
    const Case cases[] = {
        {PA_ERR_CONNECTIONREFUSED, "failed to connect to audio server"},
        {PA_ERR_INVALIDSERVER, "failed to connect to audio server"},
        {PA_ERR_TIMEOUT, "failed to connect to audio server"},
        {PA_ERR_ACCESS, "failed to connect to audio server"},
        {PA_ERR_NOENTITY, "failed to open default monitor"},
        {PA_ERR_NOTSUPPORTED, "failed to open default monitor"},
        {PA_ERR_INVALID, "failed to open default monitor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pulse_open_failure_message(c.code), c.message) << "pulse error " << c.code;
    }
}

TEST(PulseOpenFailure, CausesCarryTheServersTextAndNumber) {
    EXPECT_EQ(pulse_error_text(PA_ERR_CONNECTIONREFUSED), "Connection refused (pulse error 6)");
    EXPECT_EQ(pulse_error_text(PA_ERR_NOENTITY), "No such entity (pulse error 5)");
}

}  // namespace
}  // namespace velmora::capture
