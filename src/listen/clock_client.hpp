#pragma once

#include <memory>
#include <optional>

#include "core/asio_awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "listen/clock_offset.hpp"
#include "listen/listen_url.hpp"

namespace velmora {

// What a reading of the sender's clock came to. A refusal (the token, a sender that does not
// tell its clock) is final; anything else (the link, a slow answer) may pass on the next try.
class ClockReadOutcome : public Result<ClockReading> {
public:
    ClockReadOutcome(ClockReading reading) : Result(reading) {}
    ClockReadOutcome(Error error, bool refusal) : Result(std::move(error)), refusal_(refusal) {}
    bool refusal() const noexcept { return refusal_; }

private:
    bool refusal_ = false;
};

// Reads the sender's clock (GET /clock) over one connection kept open between readings, so
// that a reading's round trip holds no connection set-up; a broken one is opened again at the
// next reading.
class ClockClient {
public:
    ClockClient(boost::asio::any_io_executor executor, StreamAddress address);
    ClockClient(ClockClient&&) noexcept;
    ClockClient& operator=(ClockClient&&) noexcept;
    ~ClockClient();

    boost::asio::awaitable<ClockReadOutcome> read();

private:
    struct Connection;
    boost::asio::any_io_executor executor_;
    StreamAddress address_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace velmora
