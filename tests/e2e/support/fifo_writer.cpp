/*
 * Polls a non-blocking write-only open every 10 ms for up to 20 s, because that open fails with
 * ENXIO while no reader has the FIFO open.
 */
#include "e2e/support/fifo_writer.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>

namespace velmora::test {

int open_fifo_writer(const std::filesystem::path& fifo) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        if (errno != ENXIO) {
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

}  // namespace velmora::test
