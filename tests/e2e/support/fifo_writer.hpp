#pragma once

#include <filesystem>

namespace velmora::test {

// Opens the writing end of `fifo` once a reader (the sender's shell, a capture command) has
// opened its reading end, and gives its descriptor in blocking mode; -1 when no reader comes
// within a generous bound or the open fails otherwise.
int open_fifo_writer(const std::filesystem::path& fifo);

}  // namespace velmora::test
