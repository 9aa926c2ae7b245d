/*
 * Computes a SHA-1 digest in one pass over an in-memory buffer. sha1 copies the input, then
 * appends the padding and the 64-bit big-endian bit length, so the message becomes a whole number
 * of 64-byte blocks. It then calls compress on each block in order, and compress folds that block
 * into the five-word state that carries from one block to the next. The final state is written out
 * big-endian as the 20-byte digest, and the string_view overload only reinterprets the characters
 * as bytes.
 */
#include "sha1.hpp"

#include <bit>
#include <vector>

namespace velmora::bench {
namespace {

// Reads the block as sixteen big-endian words and expands them to 80. It runs the rounds on copies
// of the five state words, then adds the results back into state, so each block depends on all
// earlier ones and blocks must be fed in message order.
void compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
    std::array<std::uint32_t, 80> w{};
    for (int i = 0; i < 16; ++i) {
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    // The rounds work on copies; state changes only at the additions after the loop.
    auto [a, b, c, d, e] = state;
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

Sha1Digest sha1(std::span<const std::uint8_t> data) {
    std::array<std::uint32_t, 5> state{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

    // Padding: 0x80, zeros up to 56 mod 64, then the bit length big-endian.
    std::vector<std::uint8_t> message(data.begin(), data.end());
    // The length is taken from the caller's data before any padding byte is appended.
    const std::uint64_t bit_length = std::uint64_t{data.size()} * 8;
    message.push_back(0x80);
    // With 3 bytes of data, the 0x80 makes 4 bytes and 52 zeros reach 56. With 56 bytes, the 0x80
    // makes 57 and the zeros run to 120, so the message becomes two blocks.
    while (message.size() % 64 != 56) {
        message.push_back(0);
    }
    // Writes the most significant byte first, with shifts of 56, 48 and so on down to 0, which
    // brings the size to a multiple of 64.
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.push_back(static_cast<std::uint8_t>(bit_length >> shift));
    }
    for (std::size_t offset = 0; offset < message.size(); offset += 64) {
        compress(state, message.data() + offset);
    }

    Sha1Digest digest{};
    // Each state word becomes four digest bytes, high byte first.
    for (std::size_t i = 0; i < state.size(); ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
    }
    return digest;
}

Sha1Digest sha1(std::string_view text) {
    return sha1(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace velmora::bench
