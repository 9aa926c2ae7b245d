#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmora::bench {

// Standard alphabet with '=' padding, as the WebSocket key and accept headers use it.
std::string base64_encode(std::span<const std::uint8_t> data);

}  // namespace velmora::bench
