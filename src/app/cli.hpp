#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/sources/source_request.hpp"
#include "core/result.hpp"

namespace velmora {

inline constexpr std::uint16_t DEFAULT_PORT = 48100;

// The parsed command line: the whole configuration of a run.
struct SenderConfig {
    std::uint16_t port = DEFAULT_PORT;
    bool gui = true;
    InputMode input = InputMode::auto_helper;
    std::optional<std::vector<std::string>> capture_command;  // present (maybe empty) when given
    std::optional<std::filesystem::path> status_file;

    bool operator==(const SenderConfig&) const = default;
};

extern const std::string_view USAGE_TEXT;

// "-h" or "--help" was met: the caller prints USAGE_TEXT and exits with status 0.
struct HelpRequested {
    bool operator==(const HelpRequested&) const = default;
};

// "--version" was met: the caller prints `version_line()` and exits with status 0.
struct VersionRequested {
    bool operator==(const VersionRequested&) const = default;
};

using ParseOutcome = std::variant<SenderConfig, HelpRequested, VersionRequested, Error>;

// `args` are the process's arguments without the program name. Writes nothing itself.
ParseOutcome parse_command_line(std::span<const std::string> args);

Result<InputMode> parse_input_mode(std::string_view text);

// "velmora-sender VERSION" and a line break.
std::string version_line();

}  // namespace velmora
