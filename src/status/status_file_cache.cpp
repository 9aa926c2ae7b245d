/*
 * Keeps the status text fresh on a detached thread that reads the file, publishes the result under
 * the mutex, then sleeps until REFRESH_INTERVAL passes or a stop is signalled. The constructor
 * blocks for at most FIRST_READ_WAIT until the first read lands, and the destructor only raises
 * the stop flag.
 */
#include "status/status_file_cache.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "status/status_overlay.hpp"

namespace velmora {

// Owned jointly by the cache and its refresh thread: the thread may outlive the cache while
// it sits in a read that hangs.
struct StatusFileCache::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> text;
    bool read_once = false;
    bool stopping = false;
};

StatusFileCache::StatusFileCache(std::filesystem::path path) : shared_(std::make_shared<Shared>()) {
    // The thread holds its own copy of shared, so the state stays alive if the cache is destroyed
    // while a read hangs.
    std::thread([shared = shared_, path = std::move(path)] {
        std::unique_lock lock(shared->mutex);
        while (!shared->stopping) {
            // The file is read without the lock, so text() and the destructor never wait on a
            // stalled file system.
            lock.unlock();
            auto text = read_status_file(path);
            lock.lock();
            shared->text = std::move(text);
            shared->read_once = true;
            shared->changed.notify_all();
            // The predicate catches a stop raised during the read, which would otherwise be
            // missed, as well as spurious wake-ups.
            shared->changed.wait_for(lock, REFRESH_INTERVAL, [&] { return shared->stopping; });
        }
    }).detach();
    std::unique_lock lock(shared_->mutex);
    // On a time-out the cache simply starts with no text.
    shared_->changed.wait_for(lock, FIRST_READ_WAIT, [&] { return shared_->read_once; });
}

StatusFileCache::~StatusFileCache() {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->changed.notify_all();
}

std::optional<std::string> StatusFileCache::text() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->text;
}

}  // namespace velmora
