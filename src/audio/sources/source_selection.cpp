/*
 * Starts one audio source and returns its queue's receiver. choose_and_start_source goes down the
 * options in order: a given capture command, then a device, mock or stdin source through
 * start_input_source, then a capture helper searched for on the system. Each source takes the
 * sender and reports its state through the shared stats.
 */
#include "audio/sources/source_selection.hpp"

#include <system_error>
#include <thread>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "audio/sources/capture_helper_search.hpp"
#include "audio/sources/capture_process.hpp"
#include "audio/sources/device_source.hpp"
#include "audio/sources/mock_source.hpp"
#include "audio/sources/stdin_source.hpp"

namespace velmora {

ChunkReceiver start_input_source(InputMode mode, std::shared_ptr<AudioStats> stats, Runtime& runtime) {
    auto [sender, receiver] = make_chunk_queue();
    switch (mode) {
        case InputMode::device:
            // The device's stream lives on a thread of its own for the whole run.
            try {
                std::thread(run_device_source, std::move(sender), stats).detach();
            } catch (const std::system_error& e) {
                // The failure goes to the stats rather than the result, so the caller still gets a
                // receiver.
                stats->set_stopped("failed to start device thread: " + os_error_text(e.code()));
            }
            break;
        case InputMode::mock:
            boost::asio::co_spawn(runtime.executor(), run_mock_source(std::move(sender), std::move(stats)),
                                  boost::asio::detached);
            break;
        case InputMode::stdin_stream:
            // Stdin reads block, so this runs on the blocking pool; the lambda is mutable so the
            // captured sender can be moved out.
            runtime.spawn_blocking(
                [sender = std::move(sender), stats]() mutable { run_stdin_source(std::move(sender), stats); });
            break;
        // The sender is dropped when the function returns, so this receiver's queue has already
        // ended.
        case InputMode::auto_helper: break;
    }
    return std::move(receiver);
}

Result<ChunkReceiver> choose_and_start_source(const SourceRequest& request, std::shared_ptr<AudioStats> stats,
                                              Runtime& runtime) {
    if (request.capture_command) {
        return start_capture_command(*request.capture_command, stats, runtime);
    }
    if (request.input != InputMode::auto_helper) {
        return start_input_source(request.input, std::move(stats), runtime);
    }
    auto helper = find_capture_helper();
    if (!helper) {
        // When no helper is found, the search's error becomes the result and nothing is started.
        return std::move(helper).error();
    }
    return start_capture_command(helper.value(), stats, runtime);
}

}  // namespace velmora
