#pragma once

#include "core/error.hpp"

namespace velmora {

// Writes the fatal-error report to standard error and returns exit status 1.
int report_fatal(const Error& error);

}  // namespace velmora
