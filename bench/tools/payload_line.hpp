/*
 * Works out which sender a bench tool connects to, either from separate --port and --token flags
 * or by pulling both out of the sender's printed payload line. The flag handlers write into a
 * caller-owned ReceiverTarget as arguments are parsed, and require_target runs afterwards to
 * reject a target still at its defaults.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "receiver_set.hpp"
#include "tool_args.hpp"

namespace velmora::bench {

// The port and token of the sender's whole "Payload: velmora://connect?host=..&port=..&token=.." line.
inline ReceiverTarget target_from_payload_line(const std::string& line, const ToolArgs& args) {
    // Tries the '?' and then each '&' as a separator, comparing the text right after it with
    // "name=". For "?host=h&port=4000&token=ab" and "port", the '?' is followed by "host=", the
    // first '&' matches, and "4000" is returned.
    auto parameter = [&](const std::string& name) -> std::string {
        const std::size_t question = line.find('?');
        std::size_t pos = question;
        while (pos != std::string::npos) {
            if (line.compare(pos + 1, name.size() + 1, name + "=") == 0) {
                const std::size_t start = pos + 1 + name.size() + 1;
                // The value stops at '&', a blank or a line ending, so a trailing CR or LF from
                // the pasted line is not kept.
                const std::size_t end = line.find_first_of("& \r\n", start);
                return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            }
            // An absent name falls through to args.fail.
            pos = line.find('&', pos + 1);
        }
        args.fail("payload line lacks " + name);
    };
    ReceiverTarget target;
    target.port = static_cast<std::uint16_t>(std::stoul(parameter("port")));
    target.token = parameter("token");
    return target;
}

// --port and --token, or --payload-line: the ways a tool is told where the sender listens.
inline std::vector<ToolFlag> target_flags(ToolArgs& args, ReceiverTarget& target) {
    // Handlers capture args and target by reference, so both must outlive use of the returned
    // flags; --payload-line replaces both fields, and a later --port or --token overrides it.
    return {
        {"--port", [&] { target.port = args.number<std::uint16_t>(); }},
        {"--token", [&] { target.token = args.text(); }},
        {"--payload-line", [&] { target = target_from_payload_line(args.text(), args); }},
    };
}

// Port 0 and an empty token are ReceiverTarget's defaults, so either one means the value was never
// given.
inline void require_target(const ReceiverTarget& target, const ToolArgs& args) {
    if (target.port == 0 || target.token.empty()) {
        args.fail("--port and --token (or --payload-line) are required");
    }
}

}  // namespace velmora::bench
