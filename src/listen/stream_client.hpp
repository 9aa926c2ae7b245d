#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "listen/listen_url.hpp"
#include "listen/stream_format.hpp"

namespace velmora {

// The receiving end of a sender's audio stream: connects, shows the token, checks the format
// message, then hands over one binary message (whole frames of audio) at a time.
class StreamClient {
public:
    // Connects and reads the format message. The refusals name their cause: a token the
    // sender does not know, a connection the system refused, a format this build cannot play.
    static boost::asio::awaitable<Result<StreamClient>> open(boost::asio::any_io_executor executor,
                                                             const StreamAddress& address);

    StreamClient(StreamClient&&) noexcept;
    StreamClient& operator=(StreamClient&&) noexcept;
    ~StreamClient();

    const StreamFormat& format() const noexcept;

    // The next audio message's bytes (a whole number of frames). An error once the stream
    // ends or sends something that is not audio.
    boost::asio::awaitable<Result<std::vector<std::byte>>> next_chunk();

    // Ends the connection; a waiting next_chunk finishes with an error.
    void close() noexcept;

private:
    struct Connection;
    explicit StreamClient(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace velmora
