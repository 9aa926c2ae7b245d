#include "support/test_platform.hpp"

#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace velmora::test {

std::filesystem::path make_temp_directory(std::string_view prefix) {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = std::filesystem::temp_directory_path() /
                          (std::string(prefix) + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(seed()));
        std::error_code ec;
        if (std::filesystem::create_directory(path, ec)) {
            return path;
        }
    }
    return {};
}

void set_environment(const char* name, const std::optional<std::string>& value) {
    // The C runtime keeps its own copy of the environment, which getenv reads; the programs
    // that the tests start inherit the system's, so both change.
    ::_putenv_s(name, value ? value->c_str() : "");
    ::SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
}

void use_binary_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// The Windows C runtime knows only the classic errno values by name.
ErrnoExample errno_example() { return {ENOENT, "No such file or directory (os error 2)"}; }

std::error_code connection_refused_code() { return {WSAECONNREFUSED, std::system_category()}; }

}  // namespace velmora::test
