/*
 * Linux versions of the test platform services: setenv and unsetenv change the environment, the
 * standard streams need nothing, and EADDRINUSE is the errno example.
 */
#include "support/test_platform.hpp"

#include <cerrno>
#include <cstdlib>

namespace velmora::test {

void set_environment(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Linux streams do no line-end translation, so there is nothing to switch.
void use_binary_standard_streams() {}

ErrnoExample errno_example() { return {EADDRINUSE, "Address already in use (os error 98)"}; }

std::error_code connection_refused_code() { return {ECONNREFUSED, std::system_category()}; }

}  // namespace velmora::test
