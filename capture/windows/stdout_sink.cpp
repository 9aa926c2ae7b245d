// Standard output of the Windows helper, written with WriteFile: raw bytes, no text mode.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <string>

#include "capture/capture_loop.hpp"
#include "capture/helper_platform.hpp"

namespace velmora::capture {

namespace {

std::string system_error_text(DWORD code) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer ? std::string(buffer, length) : std::string("unknown error");
    if (buffer) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text + " (os error " + std::to_string(code) + ")";
}

// Started without any standard output (no redirection), the helper discards its blocks and
// keeps capturing; a pipe whose reader left makes the write fail, which ends the helper.
class HandleOutputSink final : public OutputSink {
public:
    explicit HandleOutputSink(HANDLE handle) : handle_(handle) {}

    Result<void> write_all(std::span<const std::byte> bytes) override {
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
            return {};
        }
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
                return Error(system_error_text(GetLastError()));
            }
            bytes = bytes.subspan(written);
        }
        return {};
    }

private:
    HANDLE handle_;
};

}  // namespace

void prepare_helper_process() {
    // The diagnostic lines end with a single line feed, not the C runtime's CR LF.
    _setmode(_fileno(stderr), _O_BINARY);
}

std::unique_ptr<OutputSink> make_stdout_sink() {
    return std::make_unique<HandleOutputSink>(GetStdHandle(STD_OUTPUT_HANDLE));
}

}  // namespace velmora::capture
