#include "listen/run_listener.hpp"

#include <algorithm>
#include <array>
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
#include "listen/audio_output.hpp"
#include "listen/clock_client.hpp"
#include "listen/playout.hpp"
#include "listen/stream_client.hpp"
#include "listen/synced_playout.hpp"
#include "listen/wav_writer.hpp"
#include "platform/process_setup.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Files and the null output take 10 ms at a time, half a chunk.
constexpr OutputQueue PACED_OUTPUT{480, 1};
// After the stream breaks, the pauses before each new try: as the browser player's.
constexpr std::array<std::chrono::milliseconds, 5> RECONNECT_PAUSES{500ms, 1s, 2s, 4s, 8s};
// Playing in step: a few quick readings of the sender's clock to begin with, then one a second,
// enough to follow two clocks drifting apart and few enough to cost the link nothing.
constexpr std::size_t FIRST_CLOCK_READINGS = 8;
constexpr auto FIRST_CLOCK_PAUSE = 50ms;
constexpr auto CLOCK_PAUSE = 1s;

// A line on standard output, at once. False once the output is gone (a closed pipe): what is
// left to print then is no one's, and the run goes on without it.
bool print_line(const std::string& line) {
    if (!std::cout.good()) {
        return false;
    }
    std::cout << line << '\n' << std::flush;
    return std::cout.good();
}

std::string seconds_text(std::chrono::milliseconds pause) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(pause.count()) / 1000);
    return text;
}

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

// Plays one opened stream until it ends; gives why. A sender that sends what is not this
// stream ends the run.
asio::awaitable<std::optional<Error>> play_stream(StreamClient& client, Playback& playout, RunOutcome& outcome) {
    std::vector<float> samples;
    for (;;) {
        auto chunk = co_await client.next_chunk();
        if (!chunk) {
            if (!chunk.broken()) {
                outcome.finish(std::move(chunk).error());
                co_return std::nullopt;
            }
            co_return std::move(chunk).error();
        }
        samples.resize(chunk.value().size() / sizeof(float));
        if (!samples.empty()) {
            std::memcpy(samples.data(), chunk.value().data(), samples.size() * sizeof(float));
        }
        playout.arrived(samples, client.last_timing());
    }
}

// Receives the stream, and after it breaks connects again with growing pauses, saying so on
// standard error; the output keeps playing (silence, meanwhile). A sender that refuses (a new
// run has a new token) ends the run, and so does one that cannot be reached at the very start.
asio::awaitable<void> receive(StreamAddress address, bool timing, Playback& playout, RunOutcome& outcome) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer pause(executor);
    bool streamed = false;
    std::size_t tries = 0;
    for (;;) {
        auto opened = co_await StreamClient::open(executor, address, timing);
        std::optional<Error> broke;
        if (opened) {
            StreamClient client = std::move(opened).value();
            print_line("Receiving " + client.format().codec + ", " + std::to_string(client.format().sample_rate) +
                       " Hz, " + std::to_string(client.format().channels) + " channels from " +
                       printable_text(address.host) + ":" + std::to_string(address.port));
            streamed = true;
            tries = 0;
            playout.stream_started();
            broke = co_await play_stream(client, playout, outcome);
            if (!broke) {
                co_return;
            }
        } else if (!streamed || opened.refusal()) {
            outcome.finish(std::move(opened).error());
            co_return;
        } else {
            broke = std::move(opened).error();
        }
        const auto wait = RECONNECT_PAUSES[std::min(tries, RECONNECT_PAUSES.size() - 1)];
        ++tries;
        std::cerr << "velmora-listen: " << broke->one_line() << "; connecting again in " << seconds_text(wait)
                  << " (try " << tries << ")" << std::endl;
        pause.expires_after(wait);
        boost::system::error_code ec;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
    }
}

// Files and the null output have no clock of their own: take a block every 10 ms of real
// time, as a device would, so the jitter buffer behaves the same for every output. Playing in
// step, each block is placed at its own 10 ms, however late the timer woke.
asio::awaitable<void> pace_output(Playback& playout, SyncedPlayout* synced, WavWriter* writer, RunOutcome& outcome) {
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
        if (synced) {
            synced->pull_at(block, std::chrono::duration<double, std::milli>(deadline.time_since_epoch()).count());
        } else {
            playout.pull(block);
        }
        if (writer) {
            if (auto written = writer->write(block); !written) {
                outcome.finish(std::move(written).error());
                co_return;
            }
        }
    }
}

// Readings of the sender's clock for as long as the run lasts. A sender that will not tell it
// ends the run: playing out of step is not what was asked for. A reading that fails on the way
// is only missed.
asio::awaitable<void> follow_sender_clock(StreamAddress address, SyncedPlayout& playout, RunOutcome& outcome) {
    const auto executor = co_await asio::this_coro::executor;
    ClockClient client(executor, std::move(address));
    asio::steady_timer pause(executor);
    std::size_t readings = 0;
    for (;;) {
        auto reading = co_await client.read();
        if (reading) {
            playout.clock_read(reading.value());
            ++readings;
        } else if (reading.refusal()) {
            outcome.finish(std::move(reading).error());
            co_return;
        }
        pause.expires_after(readings < FIRST_CLOCK_READINGS ? std::chrono::nanoseconds(FIRST_CLOCK_PAUSE)
                                                            : std::chrono::nanoseconds(CLOCK_PAUSE));
        boost::system::error_code ec;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
    }
}

asio::awaitable<void> print_stats(Playback& playout) {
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
        if (!print_line(playout.report_line())) {
            co_return;  // standard output is gone: the figures end, the recording goes on
        }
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
        // Playing in step, the room's delay is spent anyway and the queue's length is made up
        // for: a deeper queue costs nothing there, and keeps a busy machine's late wake-ups from
        // running the device dry, which would move this listener off the room's schedule.
        auto opened = open_default_output(config.sync_ms ? SYNCED_OUTPUT_QUEUE : output_queue_for_current_server());
        if (!opened) {
            return std::move(opened).error();
        }
        device = std::move(opened).value();
    }
    std::unique_ptr<Playback> playback;
    SyncedPlayout* synced = nullptr;
    if (config.sync_ms) {
        // A device's queue is what the listener keeps in front of it; beyond it, the block the
        // device itself holds while playing.
        const OutputTiming output = device ? OutputTiming{static_cast<double>(device->queue().queue_ms()),
                                                          static_cast<double>(device->queue().block_ms())}
                                           : OutputTiming{};
        auto owned = std::make_unique<SyncedPlayout>(*config.sync_ms, output);
        synced = owned.get();
        playback = std::move(owned);
    } else {
        playback =
            std::make_unique<Playout>(config.delay_ms, config.fixed_delay, device ? device->queue() : PACED_OUTPUT);
    }
    Playback& playout = *playback;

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
        asio::co_spawn(context, pace_output(playout, synced, writer ? &*writer : nullptr, outcome), asio::detached);
    }
    asio::co_spawn(context, receive(address.value(), synced != nullptr, playout, outcome), asio::detached);
    if (synced) {
        asio::co_spawn(context, follow_sender_clock(address.value(), *synced, outcome), asio::detached);
    }
    if (config.stats) {
        asio::co_spawn(context, print_stats(playout), asio::detached);
    }

    context.run();

    if (device) {
        device->stop();
    }
    // The recording is completed before anything else is said: a reader of the figures that
    // left must not cost the file.
    Result<void> result = outcome.take();
    if (writer) {
        if (auto finished = writer->finish(); !finished && result) {
            result = std::move(finished).error();
        }
    }
    if (config.stats) {
        print_line(playout.total_line());
    }
    return result;
}

int listen_main(int argc, char** argv) {
    prepare_listener_process();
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
