#include "app/termination_watch.hpp"

#include "platform/termination_signals.hpp"

namespace velmora {

TerminationWatch::TerminationWatch(Runtime& runtime, std::shared_ptr<StopRequest> stop)
    : signals_(runtime.executor()) {
    for (const int number : termination_signals()) {
        signals_.add(number);
    }
    // Once asked, the sender is ending: a repeated signal changes nothing.
    signals_.async_wait([stop = std::move(stop)](const boost::system::error_code& error, int number) {
        if (!error) {
            stop->request_by_signal(number);
        }
    });
}

}  // namespace velmora
