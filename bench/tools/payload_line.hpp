#pragma once

#include "receiver_set.hpp"
#include "tool_args.hpp"

#include <string>

namespace velmora::bench {

// The port and token of the sender's whole "Payload: velmora://connect?host=..&port=..&token=.." line.
inline ReceiverTarget target_from_payload_line(const std::string& line, const ToolArgs& args) {
    auto parameter = [&](const std::string& name) -> std::string {
        const std::size_t question = line.find('?');
        std::size_t pos = question;
        while (pos != std::string::npos) {
            if (line.compare(pos + 1, name.size() + 1, name + "=") == 0) {
                const std::size_t start = pos + 1 + name.size() + 1;
                const std::size_t end = line.find_first_of("& \r\n", start);
                return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            }
            pos = line.find('&', pos + 1);
        }
        args.fail("payload line lacks " + name);
    };
    ReceiverTarget target;
    target.port = static_cast<std::uint16_t>(std::stoul(parameter("port")));
    target.token = parameter("token");
    return target;
}

} // namespace velmora::bench
