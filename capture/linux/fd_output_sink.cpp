/*
 * Writes a span to a descriptor through an injectable write function, looping over partial writes.
 * EINTR repeats the call, EBADF drops the remaining bytes and reports success, and any other error
 * becomes an Error carrying the system text.
 */
#include "capture/linux/fd_output_sink.hpp"

#include <cerrno>

#include <unistd.h>

#include "core/error.hpp"

namespace velmora::capture {

FdOutputSink::FdOutputSink(int fd, WriteFunction write_some) : fd_(fd), write_some_(std::move(write_some)) {}

FdOutputSink::WriteFunction FdOutputSink::default_write() {
    return [](int fd, const void* data, size_t size) { return ::write(fd, data, size); };
}

Result<void> FdOutputSink::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write_some_(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            // errno is copied at once, before any later call can overwrite it.
            const int errnum = errno;
            if (errnum == EINTR) {
                continue;
            }
            if (errnum == EBADF) {
                return {};
            }
            return Error(os_error_text(errnum));
        }
        // A short write advances the span by what was written: 1000 bytes with 600 written leaves
        // 400 for the next call.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace velmora::capture
