/*
 * Creates a uniquely named directory under the system temporary directory and deletes it with all
 * its contents on destruction. Names join the purpose, steady-clock ticks and an atomic
 * process-wide counter. If create_directory returns false, whether for an existing name or another
 * error, the next attempt uses a fresh name.
 */
#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmora::test {
namespace {

// Distinct names within one process; the clock keeps parallel test processes apart.
std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(ticks) + "-" + std::to_string(counter++);
}

}  // namespace

TempDir::TempDir(std::string_view purpose) {
    const auto base = std::filesystem::temp_directory_path();
    // After 100 failed attempts the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("velmora-" + std::string(purpose) + "-" + unique_suffix());
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmora::test
