#include "app/termination_watch.hpp"

#include <boost/asio/post.hpp>

#include "platform/termination_signals.hpp"

namespace velmora {

TerminationWatch::TerminationWatch(std::shared_ptr<StopRequest> stop) : signals_(io_) {
    for (const int number : termination_signals()) {
        signals_.add(number);
    }
    // Once asked, the sender is ending: a repeated signal changes nothing.
    signals_.async_wait([stop = std::move(stop)](const boost::system::error_code& error, int number) {
        if (!error) {
            stop->request_by_signal(number);
        }
    });
    thread_ = std::thread([this] { io_.run(); });
}

TerminationWatch::~TerminationWatch() {
    // The signals go back to their default actions once the set is closed, on its own thread.
    boost::asio::post(io_, [this] {
        boost::system::error_code ignored;
        signals_.clear(ignored);
        signals_.cancel(ignored);
    });
    thread_.join();
}

}  // namespace velmora
