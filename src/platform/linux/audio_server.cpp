/*
 * Asks the PulseAudio-compatible server for its name through a private main loop, all within one
 * one-second deadline. audio_server_name creates the loop and a context and connects without
 * spawning a server. It turns the loop until the context is ready, then requests the server
 * information and turns until that operation finishes. take_server_name stores the name in the
 * optional whose address was passed with the request. Each PulseAudio object is held by a
 * unique_ptr with its own deleter. They are destroyed in reverse order on every return, so the
 * loop outlives the operation and the context.
 */
#include "platform/audio_server.hpp"

#include <chrono>
#include <memory>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

namespace velmora {
namespace {

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

// One turn of the loop, waiting no later than `deadline`; false once the deadline has passed or
// the loop failed.
bool turn(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    // Preparing with the microseconds left caps the poll's wait, so the deadline holds even when
    // the server never answers.
    return pa_mainloop_prepare(loop, static_cast<int>(left.count())) >= 0 && pa_mainloop_poll(loop) >= 0 &&
           pa_mainloop_dispatch(loop) >= 0;
}

void take_server_name(pa_context*, const pa_server_info* info, void* name) {
    if (info != nullptr && info->server_name != nullptr) {
        *static_cast<std::optional<std::string>*>(name) = info->server_name;
    }
}

}  // namespace

std::optional<std::string> audio_server_name() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop) {
        return std::nullopt;
    }
    const std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "velmora audio server check"));
    if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::nullopt;
    }
    while (pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
        // A context that has failed or terminated ends the wait at once instead of running until
        // the deadline.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())) || !turn(loop.get(), deadline)) {
            return std::nullopt;
        }
    }
    std::optional<std::string> name;
    const std::unique_ptr<pa_operation, OperationDeleter> query(
        pa_context_get_server_info(context.get(), take_server_name, &name));
    if (!query) {
        return std::nullopt;
    }
    while (pa_operation_get_state(query.get()) == PA_OPERATION_RUNNING) {
        if (!turn(loop.get(), deadline)) {
            return std::nullopt;
        }
    }
    return name;
}

}  // namespace velmora
