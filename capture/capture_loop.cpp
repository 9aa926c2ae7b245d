/*
 * Drives a capture backend and pushes its audio to an output sink in fixed blocks until a step
 * fails. capture_until_failure opens the backend, reserves the queue from the buffer size that
 * open reports, and starts the stream. It then repeats three steps: read a packet, write out every
 * whole block, and wait for the next packet. run_capture adds only the error report and the exit
 * status.
 */
#include "capture/capture_loop.hpp"

#include <array>
#include <ostream>

#include "core/error.hpp"

namespace velmora::capture {

namespace {

// A time-out is recognised only by the words "timed out" in the error message, which is the
// contract backends keep in wait_for_packet.
bool is_wait_timeout(const Error& error) { return error.message().find("timed out") != std::string::npos; }

}  // namespace

void queue_packet(ByteQueue& queue, const CapturedPacket& packet) {
    if (packet.silent) {
        queue.append_zeros(packet.bytes.size());
    } else {
        queue.append(packet.bytes);
    }
}

Error capture_until_failure(CaptureBackend& backend, OutputSink& output, std::ostream& diagnostics) {
    auto buffer_frames = backend.open();
    if (!buffer_frames) {
        return std::move(buffer_frames).error();
    }
    ByteQueue queue;
    // The reserve has to follow open, because it is computed from the buffer size in frames that
    // open returns.
    queue.reserve(queue_reserve_bytes(buffer_frames.value()));
    if (auto started = backend.start(); !started) {
        return std::move(started).error();
    }
    diagnostics << backend.program_name() << " started\n" << std::flush;

    std::array<std::byte, BLOCK_BYTES> block{};
    while (true) {
        if (auto read = backend.read_packet(queue); !read) {
            return std::move(read).error();
        }
        // Only whole blocks are written; a shorter remainder stays queued until the next packet
        // completes it.
        while (queue.size() >= BLOCK_BYTES) {
            queue.take_front(block);
            if (auto written = output.write_all(block); !written) {
                return written.error().context("failed to write PCM frame");
            }
        }
        // A wait that ends without a packet is routine (nothing plays); reading again is the
        // whole answer to it.
        if (auto waited = backend.wait_for_packet(); !waited && !is_wait_timeout(waited.error())) {
            return std::move(waited).error();
        }
    }
}

int run_capture(CaptureBackend& backend, OutputSink& output, std::ostream& diagnostics) {
    const Error failure = capture_until_failure(backend, output, diagnostics);
    diagnostics << format_error_report(failure) << std::flush;
    // The loop ends only on an error, so the status is always 1.
    return 1;
}

}  // namespace velmora::capture
