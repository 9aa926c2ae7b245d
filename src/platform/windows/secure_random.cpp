/*
 * Fills a buffer with random bytes from the system-preferred generator of the Windows CNG API, in
 * chunks no larger than a ULONG can count.
 */
#include "platform/secure_random.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include <windows.h>
#include <bcrypt.h>

namespace velmora {

Result<void> fill_secure_random(std::span<std::byte> out) {
    while (!out.empty()) {
        // Parenthesised against the min and max macros of <windows.h>.
        const auto part = (std::min)(out.size(), static_cast<std::size_t>((std::numeric_limits<ULONG>::max)()));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                                  static_cast<ULONG>(part), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Negative NTSTATUS values are failures, and the status is reported as eight hex digits.
        if (status < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            return Error("failed to read the system random generator",
                         {std::string("BCryptGenRandom failed with status ") + code});
        }
        // A buffer larger than ULONG's range takes several calls, each moving past the bytes just
        // filled.
        out = out.subspan(part);
    }
    return {};
}

}  // namespace velmora
