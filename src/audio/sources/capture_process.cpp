#include "audio/sources/capture_process.hpp"

#include <array>
#include <future>
#include <string_view>
#include <vector>

#include "audio/sources/diagnostic_lines.hpp"
#include "audio/sources/pcm_stream_reader.hpp"

namespace velmora {

namespace {

std::string join_words(std::span<const std::string> words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    }
    return text;
}

}  // namespace

void drain_capture_stderr(ByteStream& errors, AudioStats& stats) {
    std::array<std::byte, 8192> buffer;
    DiagnosticLineSplitter splitter;
    // After a line that is not UTF-8 nothing more is recorded, but the pipe is still read
    // to its end: a process whose error pipe fills up blocks in its write and stops its
    // audio too. Closing the pipe instead would kill it with SIGPIPE.
    bool diagnostics_ended = false;
    const auto record = [&](const std::vector<DiagnosticLine>& lines) {
        for (const auto& line : lines) {
            if (!line.valid_utf8) {
                diagnostics_ended = true;
                return;
            }
            stats.set_error(line.text);
        }
    };
    while (true) {
        auto got = errors.read(buffer);
        if (!got) {
            return;
        }
        if (got.value() == 0) {
            if (!diagnostics_ended) {
                record(splitter.finish());
            }
            return;
        }
        if (!diagnostics_ended) {
            record(splitter.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), got.value())));
        }
    }
}

void run_capture_output(ChildProcess child, FileStream output, ChunkSender queue, AudioStats& stats,
                        std::future<void> diagnostics_ended) {
    const ReadEnd end = read_pcm_blocks(output, queue, stats);
    if (const auto* failed = std::get_if<StreamFailed>(&end)) {
        stats.set_error("capture stdout stopped: " + failed->text);
    }
    // A process that still writes now finds its pipe closed and ends by itself.
    output.close();
    auto exit = child.wait();
    // The last diagnostic lines of a process that has exited may still be on their way; the
    // exit text goes after them, or a late line would replace it and the exit would be lost.
    // A descendant that keeps the error pipe open must not hold the report back for long.
    if (diagnostics_ended.valid()) {
        diagnostics_ended.wait_for(DIAGNOSTICS_GRACE);
    }
    if (exit) {
        stats.append_error("capture process exited: " + exit_status_text(exit.value()));
    } else {
        stats.append_error("failed to wait for capture process: " + exit.error().message());
    }
}

Result<ChunkReceiver> start_capture_command(std::span<const std::string> words,
                                            const std::shared_ptr<AudioStats>& stats, Runtime& runtime) {
    if (words.empty()) {
        return Error("capture command is empty");
    }
    const std::string command_text = join_words(words);
    stats->set_source(command_text);

    auto [sender, receiver] = make_chunk_queue();
    auto started = std::make_shared<std::promise<Result<void>>>();
    auto started_future = started->get_future();

    // The process is started on the thread that then supervises it, because the child's
    // death signal fires when the thread that started it ends: this thread ends only after
    // the child has been waited for, so the signal can only come from the sender dying.
    runtime.spawn_blocking([words = std::vector<std::string>(words.begin(), words.end()), stats,
                            sender = std::move(sender), started, &runtime]() mutable {
        auto spawned = spawn_piped_process(words);
        if (!spawned) {
            started->set_value(
                Error("failed to spawn capture command: " + join_words(words), {spawned.error().message()}));
            return;
        }
        // Running from here on, before the error reader starts: a line the process writes at
        // once then always lands on a running source, never before it.
        stats->set_running();
        // Shutdown must end the child even while this thread sits in a blocking read.
        runtime.on_shutdown([terminator = spawned->process.terminator()] { terminator.terminate(); });
        auto errors = std::make_shared<FileStream>(std::move(spawned->errors));
        auto drained = std::make_shared<std::promise<void>>();
        auto diagnostics_ended = drained->get_future();
        runtime.spawn_blocking([errors, stats, drained] {
            drain_capture_stderr(*errors, *stats);
            drained->set_value();
        });
        // `runtime` is not touched after this: the caller may return once it is set.
        started->set_value({});
        run_capture_output(std::move(spawned->process), std::move(spawned->output), std::move(sender), *stats,
                           std::move(diagnostics_ended));
    });

    auto outcome = started_future.get();
    if (!outcome) {
        return std::move(outcome).error();
    }
    return std::move(receiver);
}

}  // namespace velmora
