/*
 * Opens the system's default input device through an AudioHost and records each step in the stats,
 * so a stall or failure shows how far opening got. The stream's data callback feeds a
 * DeviceChunker, whose full chunks are counted and offered to the queue. open_device_source turns
 * any failure into a stopped source with its message. run_device_source opens the stream and then
 * holds it for the life of its thread.
 */
#include "audio/sources/device_source.hpp"

#include <chrono>
#include <thread>

#include "audio/chunk_stats.hpp"
#include "audio/sources/device_chunker.hpp"

namespace velmora {

namespace {

// Another rate is still used; the mismatch only shows as last_audio_error.
constexpr unsigned WANTED_RATE = 48000;

void set_source_text(AudioStats& stats, std::string text) {
    stats.update([&](StatsSnapshot& record) { record.audio_source = std::move(text); });
}

// The stream together with the chunker its callbacks feed; released in that order.
class DeviceStream final : public InputStream {
public:
    DeviceStream(std::shared_ptr<DeviceChunker> chunker, std::unique_ptr<InputStream> stream)
        : chunker_(std::move(chunker)), stream_(std::move(stream)) {}
    Result<void> play() override { return stream_->play(); }

private:
    std::shared_ptr<DeviceChunker> chunker_;
    // Declared after chunker_, so it is destroyed first and the stream stops before this reference
    // to the chunker goes.
    std::unique_ptr<InputStream> stream_;
};

Result<std::unique_ptr<InputStream>> open_stream(AudioHost& host, ChunkSender queue,
                                                 const std::shared_ptr<AudioStats>& stats) {
    stats->set_source("device: opening default input device");
    // The source text is replaced at each step, so a hang or failure shows the step that was
    // reached.
    set_source_text(*stats, "device: resolving default input device");

    auto device = host.default_input_device();
    if (!device) {
        return Error("no default input device available");
    }
    const std::string name = device->name().value_or("default input");
    set_source_text(*stats, "device: opening " + name);

    auto config = device->default_input_config();
    if (!config) {
        return config.error().context("failed to read default input config");
    }
    const InputConfig chosen = config.value();

    // The chunker takes over the queue; each full chunk goes through hand_over_device_chunk.
    auto chunker = std::make_shared<DeviceChunker>(chosen.format, chosen.channels,
                                                   [queue = std::move(queue), stats](PcmBytes chunk) mutable {
                                                       hand_over_device_chunk(std::move(chunk), queue, *stats);
                                                   });
    // One update sets the description, the running flag and the rate warning together; the source
    // counts as running before the format check and stream start, and open_device_source undoes
    // the flag if either fails.
    stats->update([&](StatsSnapshot& record) {
        record.audio_source = "device: " + name + " (" + std::to_string(chosen.sample_rate) + "Hz " +
                              std::to_string(chosen.channels) + "ch " + std::string(sample_format_name(chosen.format)) +
                              ")";
        record.audio_source_running = true;
        if (chosen.sample_rate == WANTED_RATE) {
            record.last_audio_error.reset();
        } else {
            record.last_audio_error = "input device is " + std::to_string(chosen.sample_rate) +
                                      "Hz; best result needs " + std::to_string(WANTED_RATE) + "Hz";
        }
    });

    // Checked after the update, so the device description stays visible next to the
    // unsupported-format error.
    if (!is_convertible(chosen.format)) {
        return Error("unsupported input sample format: " + std::string(sample_format_name(chosen.format)));
    }
    // The data callback holds its own reference to the chunker; stream errors replace
    // last_audio_error with a prefix.
    InputCallbacks callbacks{[chunker](std::span<const std::byte> samples) { chunker->on_device_data(samples); },
                             [stats](const std::string& text) { stats->set_error("input stream error: " + text); }};
    auto stream = device->build_input_stream(chosen, std::move(callbacks));
    if (!stream) {
        return std::move(stream).error();
    }
    if (auto played = stream.value()->play(); !played) {
        stream.value().reset();
        return played.error().context("failed to start input stream");
    }
    // Wrapping keeps the chunker alive for as long as the caller holds the stream.
    return std::unique_ptr<InputStream>(std::make_unique<DeviceStream>(std::move(chunker), std::move(stream).value()));
}

}  // namespace

void hand_over_device_chunk(PcmBytes chunk, ChunkSender& queue, AudioStats& stats) {
    // Stats count the chunk before the send, and the send's result is discarded, so a chunk the
    // queue refuses is counted but lost, and the caller never waits.
    record_chunk_stats(stats, chunk);
    (void)queue.try_send(make_chunk(std::move(chunk)));
}

Result<std::unique_ptr<InputStream>> open_device_source(AudioHost& host, ChunkSender queue,
                                                        const std::shared_ptr<AudioStats>& stats) {
    auto stream = open_stream(host, std::move(queue), stats);
    if (!stream) {
        // Only the message: the causes stay out of the one-line views.
        stats->update([&](StatsSnapshot& record) {
            // Any failure, even one after the source was marked running, leaves it shown as
            // stopped.
            record.audio_source_running = false;
            record.last_audio_error = stream.error().message();
        });
    }
    return stream;
}

void run_device_source(ChunkSender queue, const std::shared_ptr<AudioStats>& stats) {
    const auto host = default_audio_host();
    const auto stream = open_device_source(*host, std::move(queue), stats);
    if (!stream) {
        // The stats already hold the reason; the thread just ends.
        return;
    }
    // The stream runs for as long as it is held; nothing stops or reopens it.
    while (true) {
        // Sleeping keeps this frame, and with it the stream, alive; audio arrives on the library's
        // thread.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace velmora
