#include "core/system_message.hpp"

#include <windows.h>

#include <cstring>
#include <memory>

#include "platform/windows/wide_text.hpp"

namespace velmora {
namespace {

struct LocalDeleter {
    void operator()(wchar_t* text) const { ::LocalFree(text); }
};

}  // namespace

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
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalDeleter> owned(buffer);
    std::string text = length > 0 ? utf8_from_wide(std::wstring_view(buffer, length)) : std::string();
    // The table's texts end with a line break (and often a full stop) meant for a dialog.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "Unknown error" : text;
}

}  // namespace velmora
