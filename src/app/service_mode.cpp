#include "app/service_mode.hpp"

#include <cstdio>

#include "core/block_on.hpp"
#include "app/fatal_error.hpp"
#include "web/http_service.hpp"

namespace velmora {

void print_ready_lines(const StartedSender& started) {
    const auto lines = ready_lines(started);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}

int run_service_mode(Runtime& runtime, Result<StartedSender> started) {
    if (!started) {
        return report_fatal(started.error());
    }
    print_ready_lines(started.value());
    return report_fatal(block_on(runtime.executor(), run_service(std::move(started.value().listener),
                                                                 std::move(started.value().router))));
}

}  // namespace velmora
