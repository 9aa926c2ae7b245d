#include "platform/file_stream.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_text.hpp"

namespace velmora {

FileStream FileStream::adopt(NativeHandle handle) { return FileStream(handle, true); }

FileStream FileStream::standard_input() {
    // A program started with its standard input closed has none: that is an input that
    // has already ended, not a failure.
    if (fcntl(STDIN_FILENO, F_GETFD) == -1) {
        return FileStream();
    }
    return FileStream(STDIN_FILENO, false);
}

Result<std::size_t> FileStream::read(std::span<std::byte> into) {
    if (!open_) {
        return std::size_t{0};
    }
    while (true) {
        const ssize_t got = ::read(handle_, into.data(), into.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return Error(os_error_text(errno));
        }
    }
}

Result<void> FileStream::write_all(std::span<const std::byte> bytes) {
    if (!open_) {
        return Error(os_error_text(EBADF));
    }
    while (!bytes.empty()) {
        const ssize_t put = ::write(handle_, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error(os_error_text(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

void FileStream::close() noexcept {
    if (std::exchange(open_, false) && owned_) {
        // Linux releases the descriptor even when close reports EINTR: never retry.
        ::close(handle_);
    }
}

Result<Pipe> make_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return system_error("failed to create a pipe", errno);
    }
    return Pipe{FileStream::adopt(ends[0]), FileStream::adopt(ends[1])};
}

Result<FileStream> open_regular_file(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return system_error("failed to open " + path_text(path), errno);
    }
    FileStream file = FileStream::adopt(fd);
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return system_error("failed to inspect " + path_text(path), errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return Error(path_text(path) + " is not a regular file");
    }
    return file;
}

}  // namespace velmora
