#pragma once

// Turns a fuzzer's bytes into the pieces a blocking reader gets: the first byte picks the
// piece size, so the same content also arrives split at every kind of boundary.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/file_stream.hpp"

namespace velmora::fuzzing {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The piece size the first byte chooses (1 to 256 bytes; 0 means "all at once") and the rest.
struct PiecedInput {
    std::size_t piece_size = 0;
    std::string_view bytes;
};

inline PiecedInput pieced(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {};
    }
    return {data[0] == 0 ? size : std::size_t{data[0]}, as_text(data + 1, size - 1)};
}

// A stream that hands out `bytes` in pieces of at most `piece_size`, then ends.
class PiecedStream final : public ByteStream {
public:
    explicit PiecedStream(PiecedInput input) : input_(input) {}

    Result<std::size_t> read(std::span<std::byte> into) override {
        const std::size_t size = std::min({into.size(), input_.piece_size, input_.bytes.size()});
        if (size == 0) {
            return std::size_t{0};
        }
        std::memcpy(into.data(), input_.bytes.data(), size);
        input_.bytes.remove_prefix(size);
        return size;
    }

private:
    PiecedInput input_;
};

}  // namespace velmora::fuzzing
