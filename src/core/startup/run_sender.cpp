/*
 * Entry path of the sender: prepares the process, parses the arguments, then prints usage, reports
 * a parse error, or creates the runtime, starts the sender and hands off to window or service mode
 * by config.gui.
 */
#include "core/startup/run_sender.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "core/block_on.hpp"
#include "core/cli.hpp"
#include "core/runtime.hpp"
#include "core/startup/fatal_error.hpp"
#include "core/startup/service_mode.hpp"
#include "core/startup/start_sender.hpp"
#include "core/startup/window_mode.hpp"
#include "platform/process_setup.hpp"

namespace velmora {

int run_sender(int argc, char** argv) {
    // Before the first line goes out: the usage text and option errors are output too.
    prepare_sender_process();
    // argv[0] is skipped when present; with argc 0 the list is empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto outcome = parse_command_line(args);
    if (std::holds_alternative<HelpRequested>(outcome)) {
        std::fwrite(USAGE_TEXT.data(), 1, USAGE_TEXT.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (const auto* error = std::get_if<Error>(&outcome)) {
        return report_fatal(*error);
    }
    // HelpRequested and Error have returned above, so the config is taken out here.
    const SenderConfig config = std::get<SenderConfig>(std::move(outcome));

    auto runtime = Runtime::create();
    if (!runtime) {
        return report_fatal(runtime.error());
    }

    // block_on holds this thread, not a runtime worker, until start_sender completes.
    auto started = block_on(runtime.value()->executor(), start_sender(config, *runtime.value()));
    if (config.gui) {
        return run_window_mode(*runtime.value(), std::move(started), config);
    }
    return run_service_mode(*runtime.value(), std::move(started));
}

}  // namespace velmora
