#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The status file's text, re-read every REFRESH_INTERVAL on a thread of its own, so that a
// view never touches the file system itself: a file on a stalled network share (or any file
// system that hangs) then holds up only that thread, never the service's workers.
class StatusFileCache {
public:
    static constexpr std::chrono::milliseconds REFRESH_INTERVAL{100};
    // How long construction waits for the first read before views start from "unreadable".
    static constexpr std::chrono::milliseconds FIRST_READ_WAIT{200};

    explicit StatusFileCache(std::filesystem::path path);
    // Ends the refreshing without waiting for a read that hangs.
    ~StatusFileCache();
    StatusFileCache(const StatusFileCache&) = delete;
    StatusFileCache& operator=(const StatusFileCache&) = delete;

    // The text as last read (see read_status_file); nothing while the file is unreadable.
    std::optional<std::string> text() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora
