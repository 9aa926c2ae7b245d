// Opens the sender's windows with made-up data, so window tests and measurements do not need a
// running service or audio source.
//
//   velmora_gui_demo main [--payload URL] [--stopped] [--peak LEVEL] [--chunks N]
//                         [--audio-error TEXT] [--server-error TEXT] [--status-file PATH]
//   velmora_gui_demo error MESSAGE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gui/error_window.hpp"
#include "gui/main_window.hpp"
#include "platform/program_arguments.hpp"

namespace {

// The payload used when --payload is not given; its host and port agree with the address and port
// that run_main sets, so the window's fields match one another.
constexpr std::string_view DEFAULT_PAYLOAD =
    "velmora://connect?host=192.168.0.10&port=48100&token=demo-token-0123456789abcdef"
    "&codec=pcm_f32le&sampleRate=48000&channels=2";

// Exit status 2 marks any malformed command line, which keeps it apart from the 1 that report
// returns when a window fails.
int usage() {
    std::fputs("usage: velmora_gui_demo main [options] | velmora_gui_demo error MESSAGE\n", stderr);
    return 2;
}

// Turns a window result into the exit status: on failure it prints the message to stderr and
// returns 1, otherwise it returns 0.
int report(const velmora::Result<void>& result) {
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}

int run_main(const std::vector<std::string_view>& args) {
    velmora::WindowData data;
    data.payload = DEFAULT_PAYLOAD;
    data.stats = std::make_shared<velmora::AudioStats>();
    std::optional<std::string> server_error;
    // The lambda holds server_error by reference, so the window sees a value that the option loop
    // below sets later; server_error lives until run_window returns, because both are in this
    // function.
    data.server_error = [&server_error] { return server_error; };
    data.port = 48100;
    data.address = boost::asio::ip::make_address_v4("192.168.0.10");
    bool running = true;
    float peak = 0.4567f;
    unsigned long chunks = 1500;
    std::optional<std::string> audio_error;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An option that needs a value but comes last falls through to usage: "main --peak" exits
        // with 2 instead of reading past the end.
        const bool has_value = i + 1 < args.size();
        if (arg == "--stopped") {
            running = false;
        } else if (arg == "--payload" && has_value) {
            data.payload = args[++i];
        } else if (arg == "--peak" && has_value) {
            // strtof is given no end pointer, so text that is not a number becomes 0 without an
            // error: "--peak abc" shows a zero level.
            peak = std::strtof(std::string(args[++i]).c_str(), nullptr);
        } else if (arg == "--chunks" && has_value) {
            chunks = std::strtoul(std::string(args[++i]).c_str(), nullptr, 10);
        } else if (arg == "--audio-error" && has_value) {
            audio_error = std::string(args[++i]);
        } else if (arg == "--server-error" && has_value) {
            server_error = std::string(args[++i]);
        } else if (arg == "--status-file" && has_value) {
            data.status_file = std::filesystem::path(args[++i]);
        } else {
            return usage();
        }
    }
    data.stats->set_source("demo");
    // The same chunk is recorded `chunks` times, so --chunks 0 leaves the stats with only the
    // source set.
    for (unsigned long chunk = 0; chunk < chunks; ++chunk) {
        data.stats->record_chunk(7680, peak, peak / 2.0f);
    }
    if (running) {
        data.stats->set_running();
    }
    if (audio_error) {
        data.stats->set_error(*audio_error);
    }
    return report(velmora::run_window(data));
}

}  // namespace

int main(int argc, char** argv) {
    // The messages are Korean: on Windows they must not pass through the ANSI code page.
    const std::vector<std::string> arguments = velmora::program_arguments(argc, argv);
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    if (args.empty()) {
        return usage();
    }
    if (args[0] == "main") {
        return run_main({args.begin() + 1, args.end()});
    }
    // "error" must be followed by exactly one message; an unquoted message of two words gives
    // three arguments and ends in usage.
    if (args[0] == "error" && args.size() == 2) {
        return report(velmora::show_error_window(std::string(args[1])));
    }
    return usage();
}
