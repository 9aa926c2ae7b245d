#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace velmora {

enum class OutputKind { device, wav, null };

struct OutputChoice {
    OutputKind kind = OutputKind::device;
    std::filesystem::path wav_path;  // for OutputKind::wav

    bool operator==(const OutputChoice&) const = default;
};

// The lowest the user may ask for; the delay itself never goes below what the output needs.
inline constexpr unsigned DEFAULT_DELAY_MS = 20;
inline constexpr unsigned MIN_DELAY_MS = 20;
inline constexpr unsigned MAX_DELAY_MS = 500;
// Playing in step: the delay every listener in the room shares.
inline constexpr unsigned DEFAULT_SYNC_MS = 150;
inline constexpr unsigned MIN_SYNC_MS = 50;
inline constexpr unsigned MAX_SYNC_MS = 2000;

// The parsed command line of velmora-listen.
struct ListenConfig {
    std::string url;
    OutputChoice output;
    unsigned delay_ms = DEFAULT_DELAY_MS;  // the lowest delay, or with fixed_delay the only one
    bool fixed_delay = false;
    std::optional<std::uint32_t> seconds;
    bool stats = false;
    // Play in step with the sender's clock, this long after each chunk was published.
    std::optional<unsigned> sync_ms;

    bool operator==(const ListenConfig&) const = default;
};

extern const std::string_view LISTEN_USAGE_TEXT;

// "-h" or "--help": the caller prints LISTEN_USAGE_TEXT and exits with status 0.
struct ListenHelpRequested {
    bool operator==(const ListenHelpRequested&) const = default;
};

using ListenParseOutcome = std::variant<ListenConfig, ListenHelpRequested, Error>;

// `args` are the process's arguments without the program name. Writes nothing itself.
ListenParseOutcome parse_listen_command_line(std::span<const std::string> args);

Result<OutputChoice> parse_output(std::string_view text);

}  // namespace velmora
