#include "support/test_platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace velmora::test {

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
