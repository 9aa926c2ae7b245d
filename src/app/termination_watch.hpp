#pragma once

#include <memory>

#include <boost/asio/signal_set.hpp>

#include "core/runtime.hpp"
#include "core/stop_request.hpp"

namespace velmora {

// While it lives, a termination signal (SIGINT, SIGTERM, SIGHUP) becomes a request on `stop`
// instead of ending the process on the spot: the run then ends in order (connections,
// capture process) and only then ends by that signal. The handler runs on the runtime, not
// in signal context. Destroy it before the runtime.
class TerminationWatch {
public:
    TerminationWatch(Runtime& runtime, std::shared_ptr<StopRequest> stop);

private:
    boost::asio::signal_set signals_;
};

}  // namespace velmora
