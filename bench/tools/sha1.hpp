#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::bench {

using Sha1Digest = std::array<std::uint8_t, 20>;

// The WebSocket handshake is the only user; one-shot hashing of short inputs is all it needs.
Sha1Digest sha1(std::span<const std::uint8_t> data);
Sha1Digest sha1(std::string_view text);

}  // namespace velmora::bench
