#include "platform/file_stream.hpp"

#include <utility>

namespace velmora {

// Ownership moves with the handle; only reading and closing differ per platform.
FileStream::FileStream(FileStream&& other) noexcept
    : handle_(other.handle_), owned_(other.owned_), open_(std::exchange(other.open_, false)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        owned_ = other.owned_;
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

FileStream::~FileStream() { close(); }

}  // namespace velmora
