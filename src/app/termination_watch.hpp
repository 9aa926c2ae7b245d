#pragma once

#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/stop_request.hpp"

namespace velmora {

// While it lives, a termination signal (SIGINT, SIGTERM, SIGHUP) becomes a request on `stop`
// instead of ending the process on the spot: the run then ends in order (connections,
// capture process) and only then ends by that signal. The handler runs on a thread of the
// watch's own, not in signal context and not on the runtime, so it keeps working after the
// runtime has been shut down (while an error window is still open, say).
class TerminationWatch {
public:
    explicit TerminationWatch(std::shared_ptr<StopRequest> stop);
    ~TerminationWatch();

    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    boost::asio::io_context io_;
    boost::asio::signal_set signals_;
    std::thread thread_;
};

}  // namespace velmora
