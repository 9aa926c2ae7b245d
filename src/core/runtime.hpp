#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/result.hpp"

namespace velmora {

// The task runtime: one io_context carried by one worker thread per logical processor,
// plus threads set aside for blocking reads (stdin, pipes), so those never occupy a worker.
class Runtime {
public:
    // `worker_threads` 0 means one per logical processor.
    static Result<std::unique_ptr<Runtime>> create(unsigned worker_threads = 0);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    boost::asio::io_context& io() noexcept { return io_; }
    boost::asio::any_io_executor executor() noexcept { return io_.get_executor(); }

    // Runs blocking work on a thread of its own. The thread is not joined at shutdown:
    // a read that never returns must not hold up the program's end.
    void spawn_blocking(std::function<void()> work);

    // Runs `hook` once when the runtime shuts down (after the workers have stopped), e.g. to
    // end a child process whose reader sits on a blocking thread.
    void on_shutdown(std::function<void()> hook);

    // Stops every task and joins the workers, then runs the shutdown hooks. The pending tasks
    // (and their sockets) are destroyed with the runtime. Idempotent.
    void shutdown();

private:
    Runtime() = default;

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
    std::mutex hooks_mutex_;
    std::vector<std::function<void()>> shutdown_hooks_;
    bool shut_down_ = false;
};

}  // namespace velmora
