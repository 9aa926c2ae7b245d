#include "listen/listen_options.hpp"

#include <charconv>

#include "core/unicode.hpp"
#include "listen/listen_url.hpp"
#include "platform/path_text.hpp"

namespace velmora {

const std::string_view LISTEN_USAGE_TEXT =
    "PC Velmora Listener\n"
    "\n"
    "Usage:\n"
    "  velmora-listen \"velmora://connect?host=192.168.0.10&port=48100&token=TOKEN\"\n"
    "  velmora-listen \"http://192.168.0.10:48100/?token=TOKEN\" --output wav:/tmp/pc.wav --seconds 30\n"
    "  velmora-listen URL [--output device|wav:PATH|null] [--delay MS] [--fixed-delay] [--seconds N] [--stats]\n"
    "\n"
    "Outputs:\n"
    "  device     Play on the default output device (default).\n"
    "  wav:PATH   Write a 32-bit float 48kHz stereo WAV file, completed on exit.\n"
    "  null       Receive and pace the audio without playing it.\n"
    "\n"
    "Options:\n"
    "  --delay MS   Lowest jitter buffer delay, 20 to 500 milliseconds (default 20). The delay\n"
    "               is never below a chunk and an output block (23 to 30 ms), rises while chunks\n"
    "               come late and comes back down when they do not.\n"
    "  --fixed-delay\n"
    "               Keep the delay at --delay whatever the network does.\n"
    "  --seconds N  Stop after N seconds; Ctrl-C stops at any time.\n"
    "  --stats      Print a line per second (chunks, gaps, buffer, delay target, output queue,\n"
    "               underruns, repaired samples, arrival jitter, how long no audio has come) and the\n"
    "               totals at the end.\n"
    "\n"
    "When the stream breaks, velmora-listen connects again with growing pauses (0.5 s up to\n"
    "8 s) and plays on; a sender that refuses the token (a new run of it) ends the run.\n";

namespace {

Result<std::uint32_t> parse_count(std::string_view option, std::string_view text, std::uint32_t low,
                                  std::uint32_t high) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return Error("invalid " + std::string(option) + " value: " + std::string(text),
                     {"expected a whole number from " + std::to_string(low) + " to " + std::to_string(high)});
    }
    return value;
}

}  // namespace

Result<OutputChoice> parse_output(std::string_view text) {
    if (text == "device") {
        return OutputChoice{OutputKind::device, {}};
    }
    if (text == "null") {
        return OutputChoice{OutputKind::null, {}};
    }
    if (text.starts_with("wav:") && text.size() > 4) {
        return OutputChoice{OutputKind::wav, path_from_utf8(text.substr(4))};
    }
    return Error("unsupported output: " + std::string(text), {"expected device, wav:PATH or null"});
}

ListenParseOutcome parse_listen_command_line(std::span<const std::string> args) {
    ListenConfig config;
    bool have_url = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!is_valid_utf8(arg)) {
            return Error("argument is not valid UTF-8: " + without_token(to_utf8_lossy(arg)));
        }
        if (arg == "-h" || arg == "--help") {
            return ListenHelpRequested{};
        }
        if (arg == "--stats") {
            config.stats = true;
            continue;
        }
        if (arg == "--fixed-delay") {
            config.fixed_delay = true;
            continue;
        }
        const bool takes_value = arg == "--output" || arg == "--delay" || arg == "--seconds";
        if (!takes_value) {
            if (arg.starts_with("-") || have_url) {
                return Error("unknown argument: " + without_token(arg));
            }
            config.url = arg;
            have_url = true;
            continue;
        }
        if (i + 1 == args.size()) {
            return Error(arg + " requires a value");
        }
        const std::string& value = args[++i];
        if (!is_valid_utf8(value)) {
            return Error("argument is not valid UTF-8: " + without_token(to_utf8_lossy(value)));
        }
        if (arg == "--output") {
            auto output = parse_output(value);
            if (!output) {
                return std::move(output).error();
            }
            config.output = std::move(output).value();
        } else if (arg == "--delay") {
            auto delay = parse_count(arg, value, MIN_DELAY_MS, MAX_DELAY_MS);
            if (!delay) {
                return std::move(delay).error();
            }
            config.delay_ms = delay.value();
        } else {
            auto seconds = parse_count(arg, value, 1, 1'000'000'000);
            if (!seconds) {
                return std::move(seconds).error();
            }
            config.seconds = seconds.value();
        }
    }
    if (!have_url) {
        return Error("the sender's URL is missing", {"give the pairing URL or http://HOST:PORT/?token=TOKEN"});
    }
    return config;
}

}  // namespace velmora
