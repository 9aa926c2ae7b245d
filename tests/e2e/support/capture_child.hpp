#pragma once

// Watching the capture process a sender under test starts.

#include <chrono>
#include <cstdint>

#include <sys/types.h>

namespace velmora::test {

// While it lives, orphans of the sender come to this process instead of init, so a test can
// see them end.
class AdoptOrphans {
public:
    AdoptOrphans();
    ~AdoptOrphans();
    AdoptOrphans(const AdoptOrphans&) = delete;
    AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

// The pid a capture fixture reports as its first diagnostic line ("pid N: ..."), read from
// the sender's /health; -1 if it does not show within `wait`.
pid_t reported_capture_pid(std::uint16_t port, std::chrono::milliseconds wait);

// Whether `pid` ends and is reaped within `limit`, here (as an adopted orphan) or by its parent.
bool ends_within(pid_t pid, std::chrono::seconds limit);

}  // namespace velmora::test
