#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/chunk.hpp"

namespace velmora::test {

// A chunk that carries `number` in its first four bytes and a pattern of the number and the
// position after them, so tests can tell chunks, their order and their bytes apart.
inline PcmChunk numbered_chunk(std::uint32_t number, std::size_t size = sizeof(std::uint32_t)) {
    PcmBytes bytes(size < sizeof number ? sizeof number : size);
    std::memcpy(bytes.data(), &number, sizeof number);
    for (std::size_t i = sizeof number; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>((number * 131 + i * 7 + (i >> 8)) & 0xff);
    }
    return make_chunk(std::move(bytes));
}

inline std::uint32_t number_of(const PcmChunk& chunk) {
    std::uint32_t number = 0;
    std::memcpy(&number, chunk->data(), sizeof number);
    return number;
}

}  // namespace velmora::test
