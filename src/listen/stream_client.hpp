#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "listen/listen_url.hpp"
#include "listen/sender_timing.hpp"
#include "listen/stream_format.hpp"

namespace velmora {

class StreamClient;

// What open() came to: the client, or why not. A refusal (the token, the format, an answer the
// client did not ask for) is final: the same sender gives it again however often it is asked.
// Anything else (no route, no answer, a cut handshake) may pass on a later try.
class OpenOutcome;

// What next_chunk() came to: the audio, or why the stream ended. A broken stream (the link cut,
// the sender gone or ending it) may come back on a new connection; a sender that sends what is
// not this stream (text, torn frames) would only send it again.
class ChunkOutcome : public Result<std::vector<std::byte>> {
public:
    ChunkOutcome(std::vector<std::byte> audio) : Result(std::move(audio)) {}
    ChunkOutcome(Error error, bool broken) : Result(std::move(error)), broken_(broken) {}
    bool broken() const noexcept { return broken_; }

private:
    bool broken_ = false;
};

// The receiving end of a sender's audio stream: connects, shows the token, checks the format
// message, then hands over one binary message (whole frames of audio) at a time.
class StreamClient {
public:
    // Connects and reads the format message. The refusals name their cause: a token the
    // sender does not know, a connection the system refused, a format this build cannot play.
    // With `timing`, the sender is asked to send each chunk's timing before it, and a chunk
    // without its timing is not this stream.
    static boost::asio::awaitable<OpenOutcome> open(boost::asio::any_io_executor executor, const StreamAddress& address,
                                                    bool timing = false);

    StreamClient(StreamClient&&) noexcept;
    StreamClient& operator=(StreamClient&&) noexcept;
    ~StreamClient();

    const StreamFormat& format() const noexcept;

    // The next audio message's bytes (a whole number of frames, maybe none). An error once the
    // stream ends or sends something that is not audio.
    boost::asio::awaitable<ChunkOutcome> next_chunk();

    // The timing of the chunk next_chunk gave last, on a stream opened with timing.
    std::optional<ChunkTiming> last_timing() const noexcept;

    // Ends the connection; a waiting next_chunk finishes with an error.
    void close() noexcept;

private:
    struct Connection;
    explicit StreamClient(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

class OpenOutcome : public Result<StreamClient> {
public:
    OpenOutcome(StreamClient client) : Result(std::move(client)) {}
    OpenOutcome(Error error, bool refusal) : Result(std::move(error)), refusal_(refusal) {}
    bool refusal() const noexcept { return refusal_; }

private:
    bool refusal_ = false;
};

}  // namespace velmora
