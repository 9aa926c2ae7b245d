/*
 * Holds the listener's usage text and turns its arguments into a ListenConfig in one pass:
 * switches set flags, the URL is the one bare argument, and the options that take values are
 * checked against their ranges. The first bad argument ends the parse with an Error whose text has
 * the token removed, and help wins over whatever follows it. Combinations are checked only after
 * the last argument, so the order of options does not matter.
 */
#include "listen/listen_options.hpp"

#include <algorithm>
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
    "  velmora-listen URL [--output device|wav:PATH|null] [--delay MS] [--fixed-delay] [--sync [MS]]\n"
    "                     [--seconds N] [--stats]\n"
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
    "  --sync [MS]  Play in step with every other listener of the same sender that plays in step\n"
    "               with the same MS: each chunk is heard MS milliseconds (50 to 2000, default 150)\n"
    "               after the sender published it, by the sender's clock. Replaces --delay.\n"
    "  --seconds N  Stop after N seconds; Ctrl-C stops at any time.\n"
    "  --stats      Print a line per second (chunks, gaps, buffer, delay target, output queue,\n"
    "               underruns, repaired samples, arrival jitter, how long no audio has come; with\n"
    "               --sync the clock offset to the sender, its round trip and how far off the\n"
    "               schedule playing is) and the totals at the end.\n"
    "\n"
    "When the stream breaks, velmora-listen connects again with growing pauses (0.5 s up to\n"
    "8 s) and plays on; a sender that refuses the token (a new run of it) ends the run.\n";

namespace {

// The whole text must be an unsigned number from low to high: "20ms" stops early, "-5" and "+5" do
// not parse, and a value past 32 bits is out of range.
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
    // "wav:" with nothing after it is no output; the path is converted from UTF-8.
    if (text.starts_with("wav:") && text.size() > 4) {
        return OutputChoice{OutputKind::wav, path_from_utf8(text.substr(4))};
    }
    return Error("unsupported output: " + std::string(text), {"expected device, wav:PATH or null"});
}

ListenParseOutcome parse_listen_command_line(std::span<const std::string> args) {
    ListenConfig config;
    // delay_given records an explicit --delay, since delay_ms alone cannot tell one from the
    // default.
    bool have_url = false;
    bool delay_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Every argument must be UTF-8 before it is compared; the error shows it lossily
        // converted, with any token removed.
        if (!is_valid_utf8(arg)) {
            return Error("argument is not valid UTF-8: " + without_token(to_utf8_lossy(arg)));
        }
        // Help returns at once, even when later arguments are wrong.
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
        if (arg == "--sync") {
            // The delay may be left out: a next argument that is a number is it.
            const bool number_follows =
                i + 1 < args.size() && !args[i + 1].empty() &&
                std::all_of(args[i + 1].begin(), args[i + 1].end(), [](char c) { return c >= '0' && c <= '9'; });
            // Examples: "--sync 300" gives 300, "--sync --stats" gives the default and leaves
            // --stats to be read next, and "--sync -5" gives the default, with "-5" then refused
            // as unknown.
            config.sync_ms = DEFAULT_SYNC_MS;
            if (number_follows) {
                auto sync = parse_count(arg, args[++i], MIN_SYNC_MS, MAX_SYNC_MS);
                if (!sync) {
                    return std::move(sync).error();
                }
                config.sync_ms = sync.value();
            }
            continue;
        }
        const bool takes_value = arg == "--output" || arg == "--delay" || arg == "--seconds";
        if (!takes_value) {
            // A second bare argument is refused like an unknown option, so only one URL is taken.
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
        // The value is taken whatever it looks like, so "--delay --stats" fails as an invalid
        // --delay value.
        const std::string& value = args[++i];
        if (!is_valid_utf8(value)) {
            return Error("argument is not valid UTF-8: " + without_token(to_utf8_lossy(value)));
        }
        if (arg == "--output") {
            auto output = parse_output(value);
            if (!output) {
                return std::move(output).error();
            }
            // Repeating an option keeps its last value.
            config.output = std::move(output).value();
        } else if (arg == "--delay") {
            auto delay = parse_count(arg, value, MIN_DELAY_MS, MAX_DELAY_MS);
            if (!delay) {
                return std::move(delay).error();
            }
            config.delay_ms = delay.value();
            delay_given = true;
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
    // sync_ms is set only by --sync, so this refuses --sync next to an explicit --delay or
    // --fixed-delay, in either order.
    if (config.sync_ms && (delay_given || config.fixed_delay)) {
        return Error("--sync does not go with --delay or --fixed-delay",
                     {"playing in step, the delay is the one given to --sync"});
    }
    return config;
}

}  // namespace velmora
