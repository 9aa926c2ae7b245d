#pragma once

#include <functional>
#include <memory>
#include <span>

#include "core/result.hpp"
#include "listen/output_queue.hpp"

namespace velmora {

// Where the listener's audio goes when something else sets the pace: a sound device, whose
// own thread asks for the next frames.
using PullFrames = std::function<void(std::span<float> interleaved)>;

class DeviceOutput {
public:
    virtual ~DeviceOutput() = default;
    // Starts playing; `pull` is called from the device's thread for every buffer.
    virtual Result<void> start(PullFrames pull) = 0;
    virtual void stop() noexcept = 0;
    // The queue the device took: its block may differ from the one asked for.
    virtual OutputQueue queue() const noexcept = 0;
};

// The default output device of the system, 48 kHz stereo float, with `queue` in front of it.
Result<std::unique_ptr<DeviceOutput>> open_default_output(OutputQueue queue);

}  // namespace velmora
