#include <cstdio>

#include "platform/process.hpp"

namespace velmora {

std::string exit_status_text(const ExitStatus& status) {
    if (status.kind == ExitStatus::Kind::signaled) {
        const int number = static_cast<int>(status.code);
        std::string text = "signal: " + std::to_string(number);
        if (const std::string name = signal_name(number); !name.empty()) {
            text += " (" + name + ")";
        }
        return text;
    }
    // Codes from 0x80000000 up are status values (0xc000013a: ended by Ctrl+C), read in hex.
    if (status.code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(status.code));
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(status.code);
}

}  // namespace velmora
