#include "core/system_message.hpp"

#include <cstring>

#include "core/windows/message_table.hpp"

namespace velmora {

std::string errno_message(int errnum) {
    char buffer[256];
    if (strerror_s(buffer, sizeof buffer, errnum) != 0) {
        return "Unknown error";
    }
    return buffer;
}

std::string system_message(const std::error_code& code) {
    // The C++ runtime has no text of its own for Windows' codes; the system's message table does.
    if (code.category() != std::system_category()) {
        return code.message();
    }
    return windows_message_text(static_cast<unsigned long>(code.value())).value_or("Unknown error");
}

}  // namespace velmora
