/*
 * Runs the sender without a window: prints the ready lines, spawns the web service on the runtime,
 * then blocks the calling thread until a stop is requested. The service task stores the error it
 * ended with and only then requests the stop, so the main thread wakes either for that failure or
 * for a termination signal. A start failure is reported before anything is printed.
 */
#include "app/service_mode.hpp"

#include <cstdio>
#include <optional>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/fatal_error.hpp"
#include "web/http_service.hpp"

namespace velmora {

void print_ready_lines(const StartedSender& started) {
    const auto lines = ready_lines(started);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}

int run_service_mode(Runtime& runtime, Result<StartedSender> started, const std::shared_ptr<StopRequest>& stop) {
    if (!started) {
        return report_fatal(started.error());
    }
    print_ready_lines(started.value());
    // Written before the request that reports it, read only after that request.
    auto failure = std::make_shared<std::optional<Error>>();
    boost::asio::co_spawn(
        runtime.executor(),
        [](boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router,
           std::shared_ptr<std::optional<Error>> failure,
           std::shared_ptr<StopRequest> stop) -> boost::asio::awaitable<void> {
            Error error = co_await run_service(std::move(acceptor), std::move(router));
            *failure = std::move(error);
            stop->request();
        }(std::move(started.value().acceptor), std::move(started.value().router), failure, stop),
        boost::asio::detached);
    stop->wait();
    if (stop->signal()) {
        return 0;  // the caller ends the sender by the signal once everything is stopped
    }
    // Reached only when the service task requested the stop, which it does after storing its
    // error, so the optional holds a value here.
    return report_fatal(failure->value());
}

}  // namespace velmora
