/*
 * Keeps a first-in, first-out run of bytes in one vector plus a read offset. take_front only
 * advances the offset, and the next append first erases the consumed prefix, so the vector's
 * reserved capacity is reused instead of grown.
 */
#include "capture/byte_queue.hpp"

#include <algorithm>
#include <cassert>

namespace velmora::capture {

void ByteQueue::compact() {
    // Move the remainder to the front first, so appending stays within the reserve.
    if (front_ > 0) {
        storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(front_));
        front_ = 0;
    }
}

void ByteQueue::append(std::span<const std::byte> bytes) {
    compact();
    storage_.insert(storage_.end(), bytes.begin(), bytes.end());
}

void ByteQueue::append_zeros(std::size_t count) {
    compact();
    storage_.insert(storage_.end(), count, std::byte{0});
}

void ByteQueue::take_front(std::span<std::byte> out) {
    assert(out.size() <= size());
    const auto first = storage_.begin() + static_cast<std::ptrdiff_t>(front_);
    std::copy(first, first + static_cast<std::ptrdiff_t>(out.size()), out.begin());
    front_ += out.size();
    // Once everything has been read, clearing costs less than erasing and leaves the next compact
    // nothing to move.
    if (front_ == storage_.size()) {
        storage_.clear();
        front_ = 0;
    }
}

}  // namespace velmora::capture
