#include "support/test_platform.hpp"

#include <cerrno>
#include <cstdlib>

namespace velmora::test {

std::filesystem::path make_temp_directory(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

void set_environment(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

void use_binary_standard_streams() {}

ErrnoExample errno_example() { return {EADDRINUSE, "Address already in use (os error 98)"}; }

std::error_code connection_refused_code() { return {ECONNREFUSED, std::system_category()}; }

}  // namespace velmora::test
