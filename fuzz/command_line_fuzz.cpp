// The command line: the input's NUL-separated pieces are the arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "fuzz_input.hpp"

// Splits the input on NUL bytes: "a\0\0b" gives "a", "", "b", and a trailing NUL adds no empty
// argument. Formatting any error with one_line puts that path under the fuzzer as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string_view rest = velmora::fuzzing::as_text(data, size);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    const auto outcome = velmora::parse_command_line(args);
    if (const auto* error = std::get_if<velmora::Error>(&outcome)) {
        [[maybe_unused]] const std::string line = error->one_line();
    }
    return 0;
}
