// Standard output of the Windows helper, written with WriteFile: raw bytes, no text mode.

#include <cstdio>
#include <system_error>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "capture/capture_loop.hpp"
#include "capture/helper_platform.hpp"
#include "core/error.hpp"

namespace velmora::capture {

namespace {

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
                return Error(os_error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category())));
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
