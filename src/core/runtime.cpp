#include "core/runtime.hpp"

#include <system_error>

namespace velmora {

Result<std::unique_ptr<Runtime>> Runtime::create(unsigned worker_threads) {
    if (worker_threads == 0) {
        worker_threads = std::max(1u, std::thread::hardware_concurrency());
    }
    std::unique_ptr<Runtime> runtime(new Runtime());
    runtime->work_.emplace(runtime->io_.get_executor());
    try {
        for (unsigned i = 0; i < worker_threads; ++i) {
            runtime->workers_.emplace_back([io = &runtime->io_] { io->run(); });
        }
    } catch (const std::system_error& e) {
        runtime->shutdown();
        return system_error("failed to start async runtime", e.code().value());
    }
    return runtime;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn_blocking(std::function<void()> work) { std::thread(std::move(work)).detach(); }

void Runtime::on_shutdown(std::function<void()> hook) {
    std::lock_guard lock(hooks_mutex_);
    shutdown_hooks_.push_back(std::move(hook));
}

void Runtime::shutdown() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(hooks_mutex_);
        if (shut_down_) {
            return;
        }
        shut_down_ = true;
        hooks.swap(shutdown_hooks_);
    }
    // Nothing is accepted or served from here on; the hooks (ending a capture process may
    // take a grace period) come after that.
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    for (auto& hook : hooks) {
        hook();
    }
    // What is still queued (suspended tasks, their sockets) is destroyed with io_.
}

}  // namespace velmora
