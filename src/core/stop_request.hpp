#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace velmora {

// How a run is asked to end, from any thread: by a termination signal, or because the mode's
// own work ended. The first request counts; the thread that runs the mode notices it.
class StopRequest {
public:
    void request_by_signal(int number) { set(number); }
    void request() { set(std::nullopt); }

    bool requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

    // The signal that asked for the end, if one did.
    std::optional<int> signal() const {
        std::lock_guard lock(mutex_);
        return signal_;
    }

    void wait() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return requested_; });
    }

private:
    void set(std::optional<int> signal) {
        std::lock_guard lock(mutex_);
        if (!requested_) {
            requested_ = true;
            signal_ = signal;
            changed_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool requested_ = false;
    std::optional<int> signal_;
};

}  // namespace velmora
