#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// Window mode's record of a web service that stopped: written at most once by the service
// task, read by the window every frame. A broken lock reads as no error.
class ServerErrorSlot {
public:
    // Keeps the first text stored; later stores change nothing.
    void store(std::string text) {
        std::lock_guard lock(mutex_);
        if (!text_) {
            text_ = std::move(text);
        }
    }

    std::optional<std::string> read() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace velmora
