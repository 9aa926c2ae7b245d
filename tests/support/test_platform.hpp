#pragma once

// The few operating-system services the tests need for themselves, one definition per OS.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::test {

// Sets `name` to `value` in this process's environment, or removes it for nothing.
void set_environment(const char* name, const std::optional<std::string>& value);

// Standard output and error carry bytes unchanged (no line-end translation).
void use_binary_standard_streams();

// An errno value of the C library and the text os_error_text gives for it.
struct ErrnoExample {
    int number;
    std::string text;
};
ErrnoExample errno_example();

// The code that a socket operation reports for a refused connection.
std::error_code connection_refused_code();

}  // namespace velmora::test
