#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <utility>

#include "core/result.hpp"

namespace velmora {

// Something that yields bytes with blocking reads: a pipe, standard input, a test's script.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Blocks until at least one byte arrived, the stream ended (0) or it failed (the
    // system's text, "MESSAGE (os error N)"). May return fewer bytes than asked for.
    virtual Result<std::size_t> read(std::span<std::byte> into) = 0;
};

// An operating-system stream the sender owns (a pipe end) or borrows (standard input).
// Reads block the calling thread: run them on a thread set aside for blocking work.
class FileStream final : public ByteStream {
public:
#ifdef _WIN32
    using NativeHandle = void*;  // HANDLE
#else
    using NativeHandle = int;
#endif

    // A stream that has already ended: every read returns 0.
    FileStream() = default;
    // Takes ownership of `handle`; closed when the stream is closed or destroyed.
    static FileStream adopt(NativeHandle handle);
    // The process's standard input, borrowed: closing the stream leaves it open.
    // When the process has no standard input, the stream is one that has already ended.
    static FileStream standard_input();

    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream() override;

    Result<std::size_t> read(std::span<std::byte> into) override;
    // Writes every byte, retrying short writes.
    Result<void> write_all(std::span<const std::byte> bytes);

    // Gives the descriptor back to the system (or forgets a borrowed one). Idempotent.
    void close() noexcept;
    bool is_open() const noexcept { return open_; }

private:
    FileStream(NativeHandle handle, bool owned) : handle_(handle), owned_(owned), open_(true) {}

    NativeHandle handle_{};
    bool owned_ = false;
    bool open_ = false;
};

struct Pipe {
    FileStream read_end;
    FileStream write_end;
};

// A new anonymous pipe; neither end is inherited by child processes.
Result<Pipe> make_pipe();

// Opens an existing regular file for reading without ever waiting for a writer: a FIFO, a
// device, a socket or a directory is refused. Not inherited by child processes. (A stalled
// network file system can still hold up the open or the reads: keep them off the workers.)
Result<FileStream> open_regular_file(const std::filesystem::path& path);

}  // namespace velmora
