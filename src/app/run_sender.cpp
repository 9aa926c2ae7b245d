#include "app/run_sender.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/fatal_error.hpp"
#include "app/service_mode.hpp"
#include "app/start_sender.hpp"
#include "app/termination_watch.hpp"
#include "app/window_mode.hpp"
#include "core/block_on.hpp"
#include "core/runtime.hpp"
#include "platform/process_setup.hpp"
#include "platform/program_arguments.hpp"
#include "platform/termination_signals.hpp"

namespace velmora {

int run_sender(int argc, char** argv) {
    // Before the first line goes out: the usage text and option errors are output too.
    prepare_sender_process();
    const std::vector<std::string> args = program_arguments(argc, argv);
    auto outcome = parse_command_line(args);
    if (std::holds_alternative<HelpRequested>(outcome)) {
        std::fwrite(USAGE_TEXT.data(), 1, USAGE_TEXT.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (std::holds_alternative<VersionRequested>(outcome)) {
        const std::string line = version_line();
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (const auto* error = std::get_if<Error>(&outcome)) {
        return report_fatal(*error);
    }
    const SenderConfig config = std::get<SenderConfig>(std::move(outcome));

    auto runtime = Runtime::create();
    if (!runtime) {
        return report_fatal(runtime.error());
    }

    auto stop = std::make_shared<StopRequest>();
    int status = 0;
    {
        // For the whole run, an error window included: a signal then still ends the run in order.
        const TerminationWatch watch(stop);
        auto started = block_on(runtime.value()->executor(), start_sender(config, *runtime.value()));
        status = config.gui ? run_window_mode(*runtime.value(), std::move(started), config, stop)
                            : run_service_mode(*runtime.value(), std::move(started), stop);
        // Stops accepting and serving, then ends the capture process group.
        runtime.value()->shutdown();
    }
    if (const auto signal = stop->signal()) {
        // Closes the connections, then ends as the signal would have.
        runtime.value().reset();
        end_by_signal(*signal);
    }
    return status;
}

}  // namespace velmora
