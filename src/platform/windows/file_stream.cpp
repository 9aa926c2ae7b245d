#include "platform/file_stream.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <windows.h>

#include "platform/path_text.hpp"

namespace velmora {

namespace {

std::string last_error_text() {
    return os_error_text(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

DWORD clamp_to_dword(std::size_t size) {
    return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

}  // namespace

FileStream FileStream::adopt(NativeHandle handle) { return FileStream(handle, true); }

FileStream FileStream::standard_input() {
    HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return FileStream();
    }
    return FileStream(handle, false);
}

Result<std::size_t> FileStream::read(std::span<std::byte> into) {
    if (!open_) {
        return std::size_t{0};
    }
    DWORD got = 0;
    if (!::ReadFile(handle_, into.data(), clamp_to_dword(into.size()), &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // A pipe whose writer has gone reads as its end, as on every other platform.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
            return std::size_t{0};
        }
        return Error(os_error_text(std::error_code(static_cast<int>(code), std::system_category())));
    }
    return static_cast<std::size_t>(got);
}

Result<void> FileStream::write_all(std::span<const std::byte> bytes) {
    if (!open_) {
        return Error(os_error_text(std::error_code(ERROR_INVALID_HANDLE, std::system_category())));
    }
    while (!bytes.empty()) {
        DWORD put = 0;
        if (!::WriteFile(handle_, bytes.data(), clamp_to_dword(bytes.size()), &put, nullptr)) {
            return Error(last_error_text());
        }
        bytes = bytes.subspan(put);
    }
    return {};
}

void FileStream::close() noexcept {
    if (std::exchange(open_, false) && owned_) {
        ::CloseHandle(handle_);
    }
}

Result<Pipe> make_pipe() {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // Not inheritable: a child gets only the ends that are handed to it on purpose.
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
        return Error("failed to create a pipe", {last_error_text()});
    }
    return Pipe{FileStream::adopt(read_end), FileStream::adopt(write_end)};
}

Result<FileStream> open_regular_file(const std::filesystem::path& path) {
    // Sharing everything: the writer of the file must never be locked out by a reader.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Error("failed to open " + path_text(path), {last_error_text()});
    }
    FileStream file = FileStream::adopt(handle);
    // A named pipe or a console device opens like a file; only a disk file is one.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        return Error(path_text(path) + " is not a regular file");
    }
    return file;
}

}  // namespace velmora
