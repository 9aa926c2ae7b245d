/*
 * Reads the sender's clock once per read call: it opens and keeps a TCP connection when none is
 * held, sends GET /clock with the token, and brackets the exchange with listener clock times taken
 * just before the write and just after the read. The answer body is parsed to microseconds and
 * returned with those two times in milliseconds as a ClockReading. Every failure drops the
 * connection so the next call opens a fresh one, and each error carries whether it is a refusal
 * that a retry will not change.
 */
#include "listen/clock_client.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "core/asio_awaitable.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/unicode.hpp"
#include "listen/listener_clock.hpp"
#include "listen/sender_timing.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// A reading that takes longer tells nothing useful anyway; the connection is opened anew.
constexpr auto READING_TIME_LIMIT = std::chrono::seconds(3);
// A clock answer is a few dozen bytes.
constexpr std::uint64_t ANSWER_LIMIT = 4096;

}  // namespace

struct ClockClient::Connection {
    explicit Connection(asio::any_io_executor executor) : stream(executor) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
};

ClockClient::ClockClient(asio::any_io_executor executor, StreamAddress address)
    : executor_(std::move(executor)), address_(std::move(address)) {}
ClockClient::ClockClient(ClockClient&&) noexcept = default;
ClockClient& ClockClient::operator=(ClockClient&&) noexcept = default;
ClockClient::~ClockClient() = default;

asio::awaitable<ClockReadOutcome> ClockClient::read() {
    const std::string where = endpoint_text(address_);
    // Each transport failure discards the connection and is marked as no refusal, so the caller
    // may try again.
    const auto failed = [this](Error error) {
        connection_.reset();
        return ClockReadOutcome(std::move(error), false);
    };
    boost::system::error_code ec;
    if (!connection_) {
        auto connection = std::make_unique<Connection>(executor_);
        tcp::resolver resolver(executor_);
        const auto endpoints = co_await resolver.async_resolve(address_.host, std::to_string(address_.port),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return failed(Error("cannot find the sender at " + where, {os_error_text(ec)}));
        }
        // This limit covers the connect; the request gets its own limit below.
        connection->stream.expires_after(READING_TIME_LIMIT);
        co_await connection->stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return failed(Error("cannot connect to the sender at " + where, {os_error_text(ec)}));
        }
        connection->stream.socket().set_option(tcp::no_delay(true), ec);
        connection_ = std::move(connection);
    }
    Connection& c = *connection_;

    // HTTP/1.1 with keep-alive lets the same connection serve the next reading; the token is
    // percent-encoded to fit in the query.
    http::request<http::empty_body> request(http::verb::get, "/clock?token=" + percent_encode(address_.token), 11);
    request.set(http::field::host, where);
    request.keep_alive(true);
    http::response_parser<http::string_body> parser;
    parser.body_limit(ANSWER_LIMIT);

    c.stream.expires_after(READING_TIME_LIMIT);
    // The listener's time is taken just before the write and again after the read, so the sender's
    // reading falls between them and the round trip bounds its uncertainty.
    const double sent_ms = listener_clock_ms();
    co_await http::async_write(c.stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
        co_await http::async_read(c.stream, c.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    const double received_ms = listener_clock_ms();
    if (ec) {
        co_return failed(Error("the sender at " + where + " did not tell its clock",
                               {ec == beast::error::timeout ? "no answer within 3 s" : os_error_text(ec)}));
    }
    const auto& answer = parser.get();
    // Any status other than 200 drops the connection; 401 and 404 are refusals, other 4xx codes
    // are refusals too, and 5xx codes such as 503 may pass on a retry.
    if (answer.result() != http::status::ok) {
        connection_.reset();
        const std::string cause = "HTTP " + std::to_string(answer.result_int());
        if (answer.result() == http::status::unauthorized) {
            co_return ClockReadOutcome(Error("the sender refused the token"), true);
        }
        if (answer.result() == http::status::not_found) {
            co_return ClockReadOutcome(Error("the sender at " + where + " does not tell its clock",
                                             {cause, "playing in step needs a newer sender"}),
                                       true);
        }
        // What the sender refuses now it refuses again; a server error may pass.
        co_return ClockReadOutcome(Error("the sender at " + where + " refused to tell its clock", {cause}),
                                   answer.result_int() < 500);
    }
    // The body gives microseconds, divided by 1000 below; a body that does not parse is a refusal.
    auto clock_us = parse_clock_answer(answer.body());
    if (!clock_us) {
        connection_.reset();
        co_return ClockReadOutcome(std::move(clock_us).error(), true);
    }
    if (!answer.keep_alive()) {
        connection_.reset();
    }
    // Example: sent at 1000.0 ms, a body of 5000250 microseconds and received at 1004.0 ms give
    // the reading {1000.0, 5000.25, 1004.0}.
    co_return ClockReading{sent_ms, static_cast<double>(clock_us.value()) / 1000.0, received_ms};
}

}  // namespace velmora
