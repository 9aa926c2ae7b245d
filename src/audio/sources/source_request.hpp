#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

enum class InputMode { auto_helper, device, mock, stdin_stream };

// Which source a run asks for: a capture command when one was given (it wins over the input
// mode), else the input mode's source.
struct SourceRequest {
    std::optional<std::vector<std::string>> capture_command;  // present (maybe empty) when given
    InputMode input = InputMode::auto_helper;
};

}  // namespace velmora
