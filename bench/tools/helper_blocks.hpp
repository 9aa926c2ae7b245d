#pragma once

#include <cstddef>
#include <vector>

#include <unistd.h>

#include "audio/pcm_format.hpp"

namespace velmora::bench {

// One 20 ms block of the capture helper's stdout, in the wire format's interleaved floats.
inline std::vector<float> helper_block() { return std::vector<float>(CHUNK_FRAMES * CHANNELS); }

// Fills `block` from the helper's stdout; false once that has ended. A pipe hands over what
// it holds, so one block can take several reads.
inline bool read_block(int fd, std::vector<float>& block) {
    auto* bytes = reinterpret_cast<char*>(block.data());
    const std::size_t size = block.size() * sizeof(float);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, bytes + got, size - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace velmora::bench
