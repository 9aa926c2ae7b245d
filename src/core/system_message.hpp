#pragma once

#include <string>
#include <system_error>

namespace velmora {

// The operating system's own wording for an error, without the code. Each OS has its own
// definition (src/platform/<os>/system_message.cpp), compiled into the core library because
// every layer reports errors.

// For an errno value of the C library.
std::string errno_message(int errnum);

// For an error code; codes of the system category get the system's message table.
std::string system_message(const std::error_code& code);

}  // namespace velmora
