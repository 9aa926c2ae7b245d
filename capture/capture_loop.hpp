#pragma once

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string_view>

#include "audio/pcm_format.hpp"
#include "capture/byte_queue.hpp"
#include "core/result.hpp"

namespace velmora::capture {

// One chunk of the wire format, the unit the sender reads.
inline constexpr std::size_t BLOCK_BYTES = velmora::CHUNK_BYTES;
using velmora::BYTES_PER_FRAME;

// Room for 2 x B + 1920 frames: a remainder short of a block plus a packet of at most
// B frames always fits, with a wide margin.
constexpr std::size_t queue_reserve_bytes(std::size_t buffer_frames) { return 16 * buffer_frames + 2 * BLOCK_BYTES; }

// A packet as the audio engine hands it over.
struct CapturedPacket {
    std::span<const std::byte> bytes;
    // The engine flags silence without promising that the buffer holds it.
    bool silent = false;
};

// Appends the packet's frames to `queue`: its bytes, or as many zero bytes for a packet
// flagged silent (whatever its buffer holds would otherwise reach the listener).
void queue_packet(ByteQueue& queue, const CapturedPacket& packet);

// One way of recording what the machine plays (WASAPI loopback, a PulseAudio monitor, a fake).
// Errors come back with the message of the step that failed.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // Names the start line, "<program name> started".
    virtual std::string_view program_name() const = 0;
    // Opens the loopback stream; gives the engine's buffer size B in frames.
    virtual Result<std::size_t> open() = 0;
    virtual Result<void> start() = 0;
    // Appends at most one packet to the back of `queue` (see queue_packet).
    // Appending nothing means no packet was ready.
    virtual Result<void> read_packet(ByteQueue& queue) = 0;
    // Waits until the next packet may be ready. An error whose message says "timed out"
    // is not a failure: the loop simply reads again.
    virtual Result<void> wait_for_packet() = 0;
};

// Where the blocks go: standard output in the helper, a buffer in tests.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Writes every byte, continuing after partial writes. The error is the system's.
    virtual Result<void> write_all(std::span<const std::byte> bytes) = 0;
};

// Starts the backend and captures until a step fails, then writes the error report to
// `diagnostics` and gives the exit status (1). It never returns otherwise.
int run_capture(CaptureBackend& backend, OutputSink& output, std::ostream& diagnostics);

// The same without the report: the error that ended the capture.
Error capture_until_failure(CaptureBackend& backend, OutputSink& output, std::ostream& diagnostics);

}  // namespace velmora::capture
