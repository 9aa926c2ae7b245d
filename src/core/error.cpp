/*
 * Builds and renders Error values. context() wraps an error under a new message, moving the old
 * message to the front of the causes. one_line() joins message and causes with ": ", and
 * format_error_report() writes the multi-line fatal report. The os_error_text overloads route
 * system and generic codes through the platform's message functions and append " (os error N)".
 */
#include "core/error.hpp"

#include <cstdio>
#include <string_view>

#include "core/system_message.hpp"

namespace velmora {

// Example: "read failed" with cause "EOF", given context "load config", becomes "load config" with
// causes ["read failed", "EOF"], keeping outermost-first order.
Error Error::context(std::string context) const {
    std::vector<std::string> causes;
    causes.reserve(causes_.size() + 1);
    causes.push_back(message_);
    causes.insert(causes.end(), causes_.begin(), causes_.end());
    return Error(std::move(context), std::move(causes));
}

std::string Error::one_line() const {
    std::string line = message_;
    for (const auto& cause : causes_) {
        line += ": ";
        line += cause;
    }
    return line;
}

std::string os_error_text(int errnum) { return errno_message(errnum) + " (os error " + std::to_string(errnum) + ")"; }

std::string os_error_text(const std::error_code& code) {
    return system_message(code) + " (os error " + std::to_string(code.value()) + ")";
}

std::string os_error_text(const boost::system::error_code& code) {
    if (code.category() == boost::system::system_category()) {
        return os_error_text(std::error_code(code.value(), std::system_category()));
    }
    // Generic-category values are errno numbers, so they take the errno path.
    if (code.category() == boost::system::generic_category()) {
        return os_error_text(code.value());
    }
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

Error system_error(std::string context, int errnum) { return Error(std::move(context), {os_error_text(errnum)}); }

namespace {

// A cause may span several lines; its later lines line up under its first.
void append_cause(std::string& out, std::string_view prefix, std::size_t indent, std::string_view text) {
    out += prefix;
    std::size_t start = 0;
    while (true) {
        // Each line ends with a line feed, the last one too; text ending in '\n' yields a final
        // blank line that still gets the indent.
        const auto end = text.find('\n', start);
        out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
        out.append(indent, ' ');
    }
}

}  // namespace

// A single cause is indented four spaces, unnumbered. Several causes are numbered from 0,
// right-aligned in five columns plus ": ", so seven spaces align continuation lines under their
// text.
std::string format_error_report(const Error& error) {
    std::string out = "Error: " + error.message() + "\n";
    const auto& causes = error.causes();
    if (causes.empty()) {
        return out;
    }
    out += "\nCaused by:\n";
    if (causes.size() == 1) {
        append_cause(out, "    ", 4, causes.front());
        return out;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%5zu: ", i);
        append_cause(out, number, 7, causes[i]);
    }
    return out;
}

}  // namespace velmora
