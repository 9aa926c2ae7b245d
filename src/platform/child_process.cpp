#include <utility>

#include "platform/process.hpp"

namespace velmora {

// A child is killed and reaped whenever its handle is dropped or replaced; how is per platform.
ChildProcess::ChildProcess(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        state_ = std::move(other.state_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

}  // namespace velmora
