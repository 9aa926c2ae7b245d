#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "audio/chunk_queue.hpp"
#include "platform/file_stream.hpp"
#include "support/temp_dir.hpp"
#include "support/test_platform.hpp"
#include "test_paths.h"
#include "unit/audio/hub_io_support.hpp"

namespace velmora::source_testing {

using testing::run_until;
using testing::wait_until;

// Bytes that differ from block to block, so a lost, doubled or shifted byte shows.
inline PcmBytes pattern_bytes(std::size_t count) {
    PcmBytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::byte>((i * 131 + i / 7680 * 17 + 5) & 0xff);
    }
    return bytes;
}

inline PcmBytes concatenate(const std::vector<PcmChunk>& chunks) {
    PcmBytes bytes;
    for (const auto& chunk : chunks) {
        bytes.insert(bytes.end(), chunk->begin(), chunk->end());
    }
    return bytes;
}

// Takes every chunk until the queue ends (every producer gone). Nothing when it does not
// end within the limit.
inline std::optional<std::vector<PcmChunk>> drain_queue(ChunkReceiver& receiver) {
    boost::asio::io_context io;
    std::vector<PcmChunk> chunks;
    bool ended = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            while (auto chunk = co_await receiver.receive()) {
                chunks.push_back(std::move(*chunk));
            }
            ended = true;
        },
        boost::asio::detached);
    if (!run_until(io, [&] { return ended; })) {
        return std::nullopt;
    }
    return chunks;
}

// Writes `bytes` into a pipe in pieces of `piece` bytes from a thread of its own, then
// closes the writing end.
class PipeFeeder {
public:
    PipeFeeder(PcmBytes bytes, std::size_t piece) {
        auto pipe = make_pipe();
        if (!pipe) {
            std::abort();
        }
        read_end_ = std::move(pipe->read_end);
        writer_ = std::thread([bytes = std::move(bytes), piece, out = std::move(pipe->write_end)]() mutable {
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                const auto size = std::min(piece, bytes.size() - at);
                if (!out.write_all(std::span(bytes).subspan(at, size))) {
                    return;
                }
            }
        });
    }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;
    ~PipeFeeder() {
        read_end_.close();  // a writer still blocked on a full pipe then fails and ends
        writer_.join();
    }

    FileStream& stream() { return read_end_; }

private:
    FileStream read_end_;
    std::thread writer_;
};

// A stream that replays given pieces and failures, then ends.
class ScriptedStream final : public ByteStream {
public:
    using Step = std::variant<std::string, Error>;
    explicit ScriptedStream(std::vector<Step> steps) : steps_(std::move(steps)) {}

    Result<std::size_t> read(std::span<std::byte> into) override {
        while (next_ < steps_.size()) {
            if (const auto* failure = std::get_if<Error>(&steps_[next_])) {
                ++next_;
                return *failure;
            }
            const auto& piece = std::get<std::string>(steps_[next_]);
            const auto size = std::min(into.size(), piece.size() - offset_);
            std::memcpy(into.data(), piece.data() + offset_, size);
            offset_ += size;
            if (offset_ == piece.size()) {
                ++next_;
                offset_ = 0;
            }
            if (size > 0) {
                return size;
            }
        }
        return std::size_t{0};
    }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
};

// Puts `input` on this process's descriptor 0 for the lifetime of the object.
class StandardInputReplacement {
public:
    // `input` is nothing: descriptor 0 is closed meanwhile.
    explicit StandardInputReplacement(int input) : saved_(dup(STDIN_FILENO)) {
        if (input >= 0) {
            dup2(input, STDIN_FILENO);
        } else {
            close(STDIN_FILENO);
        }
    }
    StandardInputReplacement(const StandardInputReplacement&) = delete;
    StandardInputReplacement& operator=(const StandardInputReplacement&) = delete;
    ~StandardInputReplacement() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

inline std::string fixture(std::string_view name) {
    return std::string(VELMORA_FIXTURES_DIR) + "/capture/" + std::string(name);
}

using velmora::test::TempDir;

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            previous_ = old;
        }
        test::set_environment(name, value);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { test::set_environment(name_, previous_); }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace velmora::source_testing
