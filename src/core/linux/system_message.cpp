#include "core/system_message.hpp"

#include <cstring>

namespace velmora {

std::string errno_message(int errnum) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return text;
}

std::string system_message(const std::error_code& code) { return code.message(); }

}  // namespace velmora
