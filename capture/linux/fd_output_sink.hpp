#pragma once

#include <functional>

#include <sys/types.h>

#include "capture/capture_loop.hpp"

namespace velmora::capture {

// Blocks to a file descriptor (standard output in the helper).
// A descriptor that is not open at all (EBADF: started without any standard output) swallows
// the blocks and capture goes on; a pipe whose reader left (EPIPE, with SIGPIPE ignored) is
// a failure, which is how the helper ends when the sender goes away.
class FdOutputSink final : public OutputSink {
public:
    using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;

    explicit FdOutputSink(int fd, WriteFunction write_some = default_write());

    Result<void> write_all(std::span<const std::byte> bytes) override;

    static WriteFunction default_write();

private:
    int fd_;
    WriteFunction write_some_;
};

}  // namespace velmora::capture
