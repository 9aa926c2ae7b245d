/*
 * Writes a fatal error's formatted report to standard error, flushed, giving exit status 1.
 */
#include "app/fatal_error.hpp"

#include <cstdio>

namespace velmora {

int report_fatal(const Error& error) {
    const auto report = format_error_report(error);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace velmora
