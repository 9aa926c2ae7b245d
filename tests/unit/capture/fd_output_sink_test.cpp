/*
 * Tests how FdOutputSink::write_all pushes a whole block to a descriptor. A fake write function
 * checks that short writes and an EINTR failure are retried until every byte arrives in order.
 * Real pipes check three more cases: a closed descriptor still reports success, a pipe with no
 * reader fails with the system error, and an open pipe delivers all the bytes.
 */
#include "capture/linux/fd_output_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velmora::capture {
namespace {

// Byte i is i × 7 mod 256, and 7 shares no factor with 256, so the pattern repeats only every 256
// bytes. A block that comes back reordered or with a gap fails the comparison; byte 40, for
// example, is 280 mod 256 = 24.
std::vector<std::byte> numbered(std::size_t count) {
    std::vector<std::byte> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::byte>(i * 7 % 256);
    }
    return bytes;
}

TEST(FdOutputSink, ContinuesAfterPartialAndInterruptedWrites) {
    std::vector<std::byte> received;
    int calls = 0;
    FdOutputSink sink(42, [&](int fd, const void* data, size_t size) -> ssize_t {
        EXPECT_EQ(fd, 42);
        // The second call fails with EINTR and takes nothing, so write_all has to try again rather
        // than give up.
        if (++calls == 2) {
            errno = EINTR;
            return -1;
        }
        // Each call takes at most 1000 bytes, so 7680 bytes need eight successful calls, seven of
        // 1000 and one of 680, besides the interrupted one.
        const size_t taken = std::min<size_t>(size, 1000);
        const auto* bytes = static_cast<const std::byte*>(data);
        received.insert(received.end(), bytes, bytes + taken);
        return static_cast<ssize_t>(taken);
    });
    const auto block = numbered(7680);

    ASSERT_TRUE(sink.write_all(block).ok());

    EXPECT_EQ(received, block);
}

TEST(FdOutputSink, DiscardsBlocksWhenTheDescriptorIsNotOpen) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    // Both ends are closed before the sink gets the descriptor, and write_all is still expected to
    // report success.
    FdOutputSink sink(fds[1]);

    EXPECT_TRUE(sink.write_all(numbered(7680)).ok());
}

TEST(FdOutputSink, FailsWithTheSystemErrorWhenTheReaderHasGone) {
    // SIGPIPE is ignored so that a write to a pipe with no reader returns an error instead of
    // ending the test process; the previous handler is put back afterwards.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    FdOutputSink sink(fds[1]);

    const auto written = sink.write_all(numbered(7680));
    close(fds[1]);
    std::signal(SIGPIPE, previous);

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "Broken pipe (os error 32)");
    EXPECT_TRUE(written.error().causes().empty());
}

TEST(FdOutputSink, DeliversEveryByteThroughARealPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FdOutputSink sink(fds[1]);
    const auto block = numbered(7680);

    ASSERT_TRUE(sink.write_all(block).ok());
    // Closing the write end lets read return 0 once the pipe is drained, which ends the loop
    // below.
    close(fds[1]);
    // 8000 bytes leaves room beyond the 7680 sent, so any extra bytes would show up as a size
    // mismatch.
    std::vector<std::byte> received(8000);
    std::size_t got = 0;
    while (true) {
        const ssize_t n = read(fds[0], received.data() + got, received.size() - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    received.resize(got);

    EXPECT_EQ(received, block);
}

}  // namespace
}  // namespace velmora::capture
