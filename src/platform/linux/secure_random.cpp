/*
 * Fills a buffer from the kernel's getrandom call, retrying after interrupts and asking again for
 * whatever part a short answer left unfilled.
 */
#include "platform/secure_random.hpp"

#include <cerrno>

#include <sys/random.h>

namespace velmora {

Result<void> fill_secure_random(std::span<std::byte> out) {
    while (!out.empty()) {
        const ssize_t got = ::getrandom(out.data(), out.size(), 0);
        // Any error other than EINTR ends the fill with the system's errno.
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return system_error("failed to read the system random generator", errno);
        }
        // Large requests may be answered in parts.
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

}  // namespace velmora
