// Query strings and form bodies: splitting a target, the pairs of a form, and decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "web/query_string.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view text = fuzzing::as_text(data, size);
    const TargetParts parts = split_target(text);
    for (const auto& [name, value] : parse_form_urlencoded(parts.query)) {
        // Decoding never makes a piece longer.
        if (name.size() + value.size() > parts.query.size()) {
            std::abort();
        }
    }
    if (decode_form_component(text).size() > text.size()) {
        std::abort();
    }
    return 0;
}
