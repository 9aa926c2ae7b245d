#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velmora::capture {

// First-in, first-out bytes between the audio engine and standard output.
// Reserved once at start-up; the capture loop keeps it below one block between passes,
// so it never needs to grow.
class ByteQueue {
public:
    void reserve(std::size_t bytes) { storage_.reserve(bytes); }
    std::size_t capacity() const noexcept { return storage_.capacity(); }
    std::size_t size() const noexcept { return storage_.size() - front_; }

    void append(std::span<const std::byte> bytes);
    void append_zeros(std::size_t count);

    // Copies the first out.size() bytes into `out` and drops them. Needs size() >= out.size().
    void take_front(std::span<std::byte> out);

private:
    void compact();

    std::vector<std::byte> storage_;
    std::size_t front_ = 0;  // bytes already taken from the start of storage_
};

}  // namespace velmora::capture
