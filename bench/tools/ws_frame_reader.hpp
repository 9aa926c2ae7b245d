/*
 * Parses server-to-client WebSocket frames from a byte stream that may be split anywhere. feed
 * sends each chunk through take_header, which gathers the 2 to 14 header bytes and then decodes
 * them. feed then counts the payload down, copying at most its first 128 bytes into a fixed
 * buffer. When a payload is used up, finish passes a FrameSummary to the caller's callback and
 * clears the state for the next header. Because this state lasts between calls, one connection's
 * chunks must be fed to one reader in stream order.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::bench {

// One complete frame as the load generator needs it: the payload itself is not kept, only its
// first bytes (the feeder's timestamp and sequence number, or the whole format message).
struct FrameSummary {
    bool fin = false;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint64_t payload_length = 0;
    // Points into the reader's own buffer, so it is valid only during the callback; the next frame
    // overwrites it.
    std::span<const std::uint8_t> prefix;
};

// Incremental parser for server-to-client frames; bytes may arrive split anywhere.
class FrameReader {
public:
    static constexpr std::size_t PREFIX_CAPACITY = 128;

    template <typename OnFrame>
    void feed(std::span<const std::uint8_t> data, OnFrame&& on_frame) {
        while (!data.empty()) {
            // Between frames, the next bytes are header bytes.
            if (payload_remaining_ == 0 && !in_payload_) {
                if (!take_header(data)) {
                    return;
                }
                // A frame with an empty payload is reported as soon as its header completes.
                if (payload_remaining_ == 0) {
                    finish(on_frame);
                    continue;
                }
                in_payload_ = true;
            }
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(payload_remaining_, data.size()));
            // Bytes beyond the capacity are counted down but not stored. With 120 bytes already
            // kept and a chunk of 50, only 8 are copied.
            if (prefix_size_ < PREFIX_CAPACITY) {
                const std::size_t copy = std::min(take, PREFIX_CAPACITY - prefix_size_);
                std::copy_n(data.data(), copy, prefix_.data() + prefix_size_);
                prefix_size_ += copy;
            }
            payload_remaining_ -= take;
            data = data.subspan(take);
            if (payload_remaining_ == 0) {
                finish(on_frame);
            }
        }
    }

private:
    // Accumulates the 2..14 header bytes; true once the header is complete.
    bool take_header(std::span<const std::uint8_t>& data) {
        while (!data.empty()) {
            // The needed size grows once the second byte is known. A second byte of 0xFE has the
            // mask bit set and length code 126, so 2 + 2 + 4 = 8 bytes are needed.
            if (header_size_ < header_needed()) {
                header_[header_size_++] = data.front();
                data = data.subspan(1);
            }
            if (header_size_ >= 2 && header_size_ == header_needed()) {
                decode_header();
                return true;
            }
        }
        return false;
    }

    std::size_t header_needed() const {
        if (header_size_ < 2) {
            return 2;
        }
        const std::uint8_t length_code = header_[1] & 0x7F;
        // Code 126 means a 16-bit length follows, and code 127 a 64-bit one, both big-endian.
        const std::size_t extended = length_code == 126 ? 2 : length_code == 127 ? 8 : 0;
        const std::size_t mask = (header_[1] & 0x80) != 0 ? 4 : 0;
        return 2 + extended + mask;
    }

    void decode_header() {
        current_.fin = (header_[0] & 0x80) != 0;
        current_.opcode = header_[0] & 0x0F;
        current_.masked = (header_[1] & 0x80) != 0;
        const std::uint8_t length_code = header_[1] & 0x7F;
        std::uint64_t length = length_code;
        if (length_code == 126) {
            length = (std::uint64_t{header_[2]} << 8) | header_[3];
        } else if (length_code == 127) {
            length = 0;
            for (int i = 0; i < 8; ++i) {
                length = (length << 8) | header_[2 + i];
            }
        }
        current_.payload_length = length;
        payload_remaining_ = length;
        // Clears the prefix for the new frame.
        prefix_size_ = 0;
    }

    template <typename OnFrame>
    void finish(OnFrame& on_frame) {
        current_.prefix = std::span<const std::uint8_t>(prefix_.data(), prefix_size_);
        on_frame(current_);
        // Clears everything so the next byte is read as the start of a header.
        header_size_ = 0;
        in_payload_ = false;
        prefix_size_ = 0;
    }

    std::array<std::uint8_t, 14> header_{};
    std::size_t header_size_ = 0;
    bool in_payload_ = false;
    std::uint64_t payload_remaining_ = 0;
    std::array<std::uint8_t, PREFIX_CAPACITY> prefix_{};
    std::size_t prefix_size_ = 0;
    FrameSummary current_{};
};

}  // namespace velmora::bench
