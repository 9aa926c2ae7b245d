#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

namespace velmora {

// An error as a value: what failed (the message) and why (the causes, outermost first).
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)) {}

    const std::string& message() const noexcept { return message_; }
    const std::vector<std::string>& causes() const noexcept { return causes_; }

    // A new error whose message is `context`; this error's message and causes become its causes.
    Error context(std::string context) const;

    // Message and causes on one line, joined by ": ".
    std::string one_line() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// The system's text for an errno value, as "MESSAGE (os error N)".
std::string os_error_text(int errnum);

// The same for an error code; codes of the system category get the system's message table.
std::string os_error_text(const std::error_code& code);

// The same for an error code as Asio and Beast report it. Codes of the system's own
// categories take the same road as every other system text (Boost would word them in the
// ANSI code page on Windows); other categories keep their library's text.
std::string os_error_text(const boost::system::error_code& code);

// An error whose message is `context` and whose one cause is the system error `errnum`.
Error system_error(std::string context, int errnum);

// The fatal-error report: "Error: MESSAGE", then the causes block when there are causes.
// Ends with a line feed.
std::string format_error_report(const Error& error);

}  // namespace velmora
