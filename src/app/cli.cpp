/*
 * Turns the process arguments into a SenderConfig, or into a help, version or error outcome,
 * scanning them left to right. Flags take effect as they are met, so a later --gui or --no-gui, or
 * a repeated valued option, overrides an earlier one. The first help or version flag ends the scan
 * before any later argument is checked. Valued options take the next argument whatever it looks
 * like; --port and --input are checked by parse_port and parse_input_mode.
 */
#include "app/cli.hpp"

#include <charconv>

#include "app/version.hpp"
#include "core/unicode.hpp"
#include "platform/path_text.hpp"

namespace velmora {

// The input names listed here are exactly the four that parse_input_mode accepts.
const std::string_view USAGE_TEXT =
    "PC Velmora Sender\n"
    "\n"
    "Usage:\n"
    "  velmora-sender [--port 48100] [--input auto|mock|stdin] [--no-gui]\n"
    "  velmora-sender --capture-command \"capture-helper --raw-f32le\"\n"
    "  velmora-sender --input stdin --status-file /tmp/velmora-status.txt\n"
    "\n"
    "Display:\n"
    "  default  Open the native PC Velmora Sender window with the pairing QR code.\n"
    "  --no-gui Run only the local web and WebSocket service.\n"
    "\n"
    "Inputs:\n"
    "  auto   Run the bundled platform capture helper.\n"
    "  device Read the default input device, useful with BlackHole on macOS.\n"
    "  mock   Generate a quiet test tone.\n"
    "  stdin  Read raw interleaved pcm_f32le 48kHz stereo from stdin.\n"
    "\n";

namespace {

// Accepts decimal digits with an optional leading '+' and nothing else: "+8080" gives 8080, "0" is
// accepted, "65536" is too large, and "", "+", "-1" and " 80" fail.
Result<std::uint16_t> parse_port(std::string_view text) {
    const auto fail = [](const char* cause) { return Error("invalid --port value", {cause}); };
    if (text.empty()) {
        return fail("cannot parse integer from empty string");
    }
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return fail("invalid digit found in string");
    }
    // Accumulation stops once the value passes 65535, so the largest value ever computed is 65535
    // * 10 + 9 = 655359, well inside 32 bits.
    std::uint32_t value = 0;
    bool too_large = false;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return fail("invalid digit found in string");
        }
        // Keep scanning after an overflow: a later bad character still decides the cause.
        if (!too_large) {
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            too_large = value > 65535;
        }
    }
    // Reached only when every character was a digit: "70000" fails here, while "70000x" already
    // failed as an invalid digit.
    if (too_large) {
        return fail("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// An exact, case-sensitive match: "Auto" or " auto" is rejected.
Result<InputMode> parse_input_mode(std::string_view text) {
    if (text == "auto") {
        return InputMode::auto_helper;
    }
    if (text == "device") {
        return InputMode::device;
    }
    if (text == "mock") {
        return InputMode::mock;
    }
    if (text == "stdin") {
        return InputMode::stdin_stream;
    }
    return Error("unsupported input mode: " + std::string(text));
}

std::string version_line() { return "velmora-sender " + std::string(program_version()) + "\n"; }

ParseOutcome parse_command_line(std::span<const std::string> args) {
    SenderConfig config;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Each argument is checked before its meaning, so invalid UTF-8 is reported even where the
        // argument would be unknown.
        if (!is_valid_utf8(arg)) {
            return Error("argument is not valid UTF-8: " + to_utf8_lossy(arg));
        }
        if (arg == "-h" || arg == "--help") {
            return HelpRequested{};
        }
        if (arg == "--version") {
            return VersionRequested{};
        }
        if (arg == "--gui") {
            config.gui = true;
            continue;
        }
        if (arg == "--no-gui") {
            config.gui = false;
            continue;
        }
        const bool takes_value =
            arg == "--port" || arg == "--input" || arg == "--capture-command" || arg == "--status-file";
        if (!takes_value) {
            return Error("unknown argument: " + arg);
        }
        // A valued option given last fails, e.g. a lone "--port" gives "--port requires a value".
        if (i + 1 == args.size()) {
            return Error(arg + " requires a value");
        }
        // The next argument is consumed as the value even if it starts with "--": "--input --port"
        // reads "--port" as the input mode and fails there.
        const std::string& value = args[++i];
        if (!is_valid_utf8(value)) {
            return Error("argument is not valid UTF-8: " + to_utf8_lossy(value));
        }
        if (arg == "--port") {
            auto port = parse_port(value);
            if (!port) {
                return std::move(port).error();
            }
            config.port = port.value();
        } else if (arg == "--input") {
            auto mode = parse_input_mode(value);
            if (!mode) {
                return std::move(mode).error();
            }
            config.input = mode.value();
        } else if (arg == "--capture-command") {
            config.capture_command = split_unicode_whitespace(value);
        } else {
            config.status_file = path_from_utf8(value);
        }
    }
    // With no arguments this is the defaults: DEFAULT_PORT, the window on, the auto input, and no
    // capture command or status file.
    return config;
}

}  // namespace velmora
