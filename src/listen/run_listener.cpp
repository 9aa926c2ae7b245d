#include "listen/run_listener.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "audio/pcm_format.hpp"
#include "core/unicode.hpp"
#include "listen/adaptive_delay.hpp"
#include "listen/arrival_stats.hpp"
#include "listen/audio_output.hpp"
#include "listen/jitter_buffer.hpp"
#include "listen/sample_repair.hpp"
#include "listen/stream_client.hpp"
#include "listen/wav_writer.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t FRAMES_PER_MS = SAMPLE_RATE / 1000;
// How far past the target the buffer may grow before the oldest audio is dropped.
constexpr std::size_t HIGH_WATER_MARGIN_MS = 200;
// Files and the null output take 10 ms at a time, half a chunk.
constexpr OutputQueue PACED_OUTPUT{480, 1};

// The jitter buffer between the network side (io thread) and the output (maybe a device
// thread), with the arrival figures beside it.
class PlayoutState {
public:
    using Clock = ArrivalStats::Clock;

    // `floor_ms`: the lowest delay, or with `fixed` the only one. `output`: the queue in front of
    // the output, whose block the buffer must hold beyond a chunk.
    PlayoutState(unsigned floor_ms, bool fixed, OutputQueue output)
        : delay_(std::chrono::milliseconds(floor_ms), std::chrono::milliseconds(output.block_ms()), fixed),
          output_(output),
          buffer_(CHANNELS, frames_of(delay_.target()),
                  frames_of(delay_.target()) + HIGH_WATER_MARGIN_MS * FRAMES_PER_MS),
          arrivals_(std::chrono::milliseconds(CHUNK_MS)),
          last_arrival_(Clock::now()) {}

    // `samples` as they came; they are repaired here, before anything plays them.
    void arrived(std::span<float> samples) {
        const std::size_t repaired = repair_samples(samples);
        std::lock_guard lock(mutex_);
        last_arrival_ = Clock::now();
        arrivals_.record(last_arrival_);
        delay_.chunk_arrived(last_arrival_);
        buffer_.set_target(frames_of(delay_.target()));
        buffer_.push(samples);
        repaired_samples_ += repaired;
        ++total_chunks_;
    }

    void pull(std::span<float> out) {
        std::lock_guard lock(mutex_);
        const std::uint64_t underruns = buffer_.underruns();
        buffer_.pull(out);
        if (buffer_.underruns() != underruns) {
            delay_.ran_dry(Clock::now());
            buffer_.set_target(frames_of(delay_.target()));
        }
    }

    // The last second's figures.
    std::string report_line() {
        std::lock_guard lock(mutex_);
        const ArrivalReport report = arrivals_.take_report();
        char line[320];
        std::snprintf(line, sizeof line,
                      "chunks %llu, gaps %llu, buffer %zu ms, target %lld ms, output %u ms, underruns %llu, "
                      "overruns %llu, repaired samples %llu, jitter p50 %.2f ms p99 %.2f ms",
                      static_cast<unsigned long long>(report.chunks), static_cast<unsigned long long>(report.gaps),
                      buffer_.buffered_frames() / FRAMES_PER_MS, static_cast<long long>(delay_.target().count()),
                      output_.queue_ms(), static_cast<unsigned long long>(buffer_.underruns()),
                      static_cast<unsigned long long>(buffer_.overruns()),
                      static_cast<unsigned long long>(repaired_samples_), report.jitter_p50_ms, report.jitter_p99_ms);
        return line + waiting_text();
    }

    // The whole run's figures, for its end.
    std::string total_line() {
        std::lock_guard lock(mutex_);
        char line[256];
        std::snprintf(
            line, sizeof line, "total: chunks %llu, underruns %llu, overruns %llu, repaired samples %llu",
            static_cast<unsigned long long>(total_chunks_), static_cast<unsigned long long>(buffer_.underruns()),
            static_cast<unsigned long long>(buffer_.overruns()), static_cast<unsigned long long>(repaired_samples_));
        return line + waiting_text();
    }

private:
    // A sender sends nothing while its PC plays nothing: a quiet stream is shown, not ended.
    std::string waiting_text() const {
        const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_arrival_);
        return quiet.count() >= 1 ? ", waiting for audio, " + std::to_string(quiet.count()) + " s" : std::string();
    }

    static std::size_t frames_of(std::chrono::milliseconds delay) {
        return static_cast<std::size_t>(delay.count()) * FRAMES_PER_MS;
    }

    std::mutex mutex_;
    AdaptiveDelay delay_;
    OutputQueue output_;
    JitterBuffer buffer_;
    ArrivalStats arrivals_;
    Clock::time_point last_arrival_;  // or the start, before the first chunk
    std::uint64_t repaired_samples_ = 0;
    std::uint64_t total_chunks_ = 0;
};

// The end of a run: the first outcome wins and stops the loop.
class RunOutcome {
public:
    explicit RunOutcome(asio::io_context& context) : context_(context) {}
    void finish(Result<void> outcome) {
        if (!outcome_) {
            outcome_.emplace(std::move(outcome));
        }
        context_.stop();
    }
    Result<void> take() { return outcome_ ? std::move(*outcome_) : Result<void>(); }

private:
    asio::io_context& context_;
    std::optional<Result<void>> outcome_;
};

asio::awaitable<void> receive(StreamAddress address, PlayoutState& playout, RunOutcome& outcome) {
    auto opened = co_await StreamClient::open(co_await asio::this_coro::executor, address);
    if (!opened) {
        outcome.finish(std::move(opened).error());
        co_return;
    }
    StreamClient client = std::move(opened).value();
    std::cout << "Receiving " << client.format().codec << ", " << client.format().sample_rate << " Hz, "
              << client.format().channels << " channels from " << printable_text(address.host) << ":" << address.port
              << std::endl;
    std::vector<float> samples;
    for (;;) {
        auto chunk = co_await client.next_chunk();
        if (!chunk) {
            outcome.finish(std::move(chunk).error());
            co_return;
        }
        samples.resize(chunk.value().size() / sizeof(float));
        std::memcpy(samples.data(), chunk.value().data(), samples.size() * sizeof(float));
        playout.arrived(samples);
    }
}

// Files and the null output have no clock of their own: take a block every 10 ms of real
// time, as a device would, so the jitter buffer behaves the same for every output.
asio::awaitable<void> pace_output(PlayoutState& playout, WavWriter* writer, RunOutcome& outcome) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::vector<float> block(std::size_t{PACED_OUTPUT.block_frames} * CHANNELS);
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        deadline += std::chrono::milliseconds(PACED_OUTPUT.block_ms());
        timer.expires_at(deadline);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        playout.pull(block);
        if (writer) {
            if (auto written = writer->write(block); !written) {
                outcome.finish(std::move(written).error());
                co_return;
            }
        }
    }
}

asio::awaitable<void> print_stats(PlayoutState& playout) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        deadline += 1s;
        timer.expires_at(deadline);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        std::cout << playout.report_line() << std::endl;
    }
}

}  // namespace

Result<void> run_listener(const ListenConfig& config) {
    auto address = parse_listen_url(config.url);
    if (!address) {
        return std::move(address).error();
    }

    std::optional<WavWriter> writer;
    std::unique_ptr<DeviceOutput> device;
    if (config.output.kind == OutputKind::wav) {
        auto created = WavWriter::create(config.output.wav_path, SAMPLE_RATE, CHANNELS);
        if (!created) {
            return std::move(created).error();
        }
        writer.emplace(std::move(created).value());
    } else if (config.output.kind == OutputKind::device) {
        auto opened = open_default_output(output_queue_for_current_server());
        if (!opened) {
            return std::move(opened).error();
        }
        device = std::move(opened).value();
    }
    PlayoutState playout(config.delay_ms, config.fixed_delay, device ? device->queue() : PACED_OUTPUT);

    asio::io_context context(1);
    RunOutcome outcome(context);
    // SIGHUP too: a closed terminal ends the run in order, with the WAV file completed.
    asio::signal_set signals(context, SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (!ec) {
            outcome.finish({});
        }
    });
    asio::steady_timer time_limit(context);
    if (config.seconds) {
        time_limit.expires_after(std::chrono::seconds(*config.seconds));
        time_limit.async_wait([&](const boost::system::error_code& ec) {
            if (!ec) {
                outcome.finish({});
            }
        });
    }

    if (device) {
        if (auto started = device->start([&playout](std::span<float> out) { playout.pull(out); }); !started) {
            return std::move(started).error();
        }
    } else {
        asio::co_spawn(context, pace_output(playout, writer ? &*writer : nullptr, outcome), asio::detached);
    }
    asio::co_spawn(context, receive(address.value(), playout, outcome), asio::detached);
    if (config.stats) {
        asio::co_spawn(context, print_stats(playout), asio::detached);
    }

    context.run();

    if (device) {
        device->stop();
    }
    if (config.stats) {
        std::cout << playout.total_line() << std::endl;
    }
    Result<void> result = outcome.take();
    if (writer) {
        if (auto finished = writer->finish(); !finished && result) {
            result = std::move(finished).error();
        }
    }
    return result;
}

int listen_main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ListenParseOutcome parsed = parse_listen_command_line(args);
    if (std::holds_alternative<ListenHelpRequested>(parsed)) {
        std::cout << LISTEN_USAGE_TEXT << std::flush;
        return 0;
    }
    if (const auto* error = std::get_if<Error>(&parsed)) {
        std::cerr << format_error_report(*error) << std::flush;
        return 1;
    }
    if (auto ran = run_listener(std::get<ListenConfig>(parsed)); !ran) {
        std::cerr << format_error_report(ran.error()) << std::flush;
        return 1;
    }
    return 0;
}

}  // namespace velmora
