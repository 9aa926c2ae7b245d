#include "app/window_mode.hpp"

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/fatal_error.hpp"
#include "app/server_error_slot.hpp"
#include "app/service_mode.hpp"
#include "gui/error_window.hpp"
#include "gui/main_window.hpp"
#include "web/acceptor.hpp"
#include "web/http_service.hpp"

namespace velmora {

std::string start_failure_message(const std::string& error_line, std::uint16_t configured_port) {
    // "10048" is Windows' number for an address in use; its message text depends on the
    // system language, so the number is what identifies it there.
    const bool port_in_use = error_line.find(BIND_FAILURE_CONTEXT) != std::string::npos ||
                             error_line.find("Only one usage") != std::string::npos ||
                             error_line.find("10048") != std::string::npos;
    if (port_in_use) {
        return "PC Velmora Sender가 이미 실행 중이거나 포트 " + std::to_string(configured_port) +
               "가 사용 중입니다.\n\n작업 관리자에서 기존 PC Velmora Sender를 종료한 뒤 다시 실행하세요.\n\nDetails: " +
               error_line;
    }
    return "PC Velmora Sender를 시작하지 못했습니다.\n\nDetails: " + error_line;
}

int run_window_mode(Runtime& runtime, Result<StartedSender> started, const SenderConfig& config,
                    const std::shared_ptr<const StopRequest>& stop) {
    if (!started) {
        // A failed bind comes after the source has started (a second instance, usually): its
        // capture process must not run on behind the error window.
        runtime.shutdown();
        const auto shown =
            show_error_window(start_failure_message(started.error().one_line(), config.port), stop.get());
        return shown ? 0 : report_fatal(shown.error());
    }

    StartedSender& sender = started.value();
    print_ready_lines(sender);

    auto server_error = std::make_shared<ServerErrorSlot>();
    boost::asio::co_spawn(
        runtime.executor(),
        [](boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router,
           std::shared_ptr<ServerErrorSlot> slot) -> boost::asio::awaitable<void> {
            const Error error = co_await run_service(std::move(acceptor), std::move(router));
            slot->store(error.message());
        }(std::move(sender.acceptor), std::move(sender.router), server_error),
        boost::asio::detached);

    const auto window = run_window(WindowData{
        .payload = sender.payload,
        .status_file = sender.status_file,
        .stats = sender.stats,
        .port = sender.port,
        .address = sender.lan_address,
        .server_error = [server_error] { return server_error->read(); },
        .stop = stop,
    });
    // Closing the window ends the run: every connection closes and a capture process ends.
    runtime.shutdown();
    return window ? 0 : report_fatal(window.error());
}

}  // namespace velmora
