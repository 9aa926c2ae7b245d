// A capture process's standard error in pieces of every size through the line splitter,
// checked against a plain whole-input model of the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/sources/diagnostic_lines.hpp"
#include "core/unicode.hpp"
#include "fuzz_input.hpp"

namespace {

using velmora::DiagnosticLine;
using velmora::DiagnosticLineSplitter;

// Reference rule for one line: a line longer than MAX_BYTES is cut at a UTF-8 boundary no later
// than the limit and gets the truncation mark, while its validity is judged on the whole uncut
// bytes.
DiagnosticLine model_line(std::string raw, bool terminated) {
    constexpr auto limit = DiagnosticLineSplitter::MAX_BYTES;
    // The length is checked before any carriage return is removed, so the '\r' counts toward the
    // limit.
    if (raw.size() > limit) {
        return {
            raw.substr(0, velmora::utf8_cut_point(raw, limit)) + std::string(DiagnosticLineSplitter::TRUNCATION_MARK),
            velmora::is_valid_utf8(raw)};
    }
    // Only a line that ended with a line feed loses its final '\r': for "a\r\n" the model expects
    // "a", but for an input ending in "a\r" it expects "a\r".
    if (terminated && !raw.empty() && raw.back() == '\r') {
        raw.pop_back();
    }
    const bool valid = velmora::is_valid_utf8(raw);
    return {std::move(raw), valid};
}

// Splits the whole input at each '\n': "a\nb" gives "a" (terminated) and "b" (unterminated), while
// "a\n" gives only "a", because the loop stops once nothing is left.
std::vector<DiagnosticLine> model(std::string_view bytes) {
    std::vector<DiagnosticLine> lines;
    while (!bytes.empty()) {
        const auto feed = bytes.find('\n');
        if (feed == std::string_view::npos) {
            lines.push_back(model_line(std::string(bytes), false));
            break;
        }
        lines.push_back(model_line(std::string(bytes.substr(0, feed)), true));
        bytes.remove_prefix(feed + 1);
    }
    return lines;
}

}  // namespace

// Feeds the splitter in pieces of piece_size bytes, the last possibly shorter, then calls finish()
// for any unterminated rest, and aborts on any difference in count, text or validity from the
// model.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = velmora::fuzzing::pieced(data, size);
    DiagnosticLineSplitter splitter;
    std::vector<DiagnosticLine> lines;
    for (std::string_view rest = input.bytes; !rest.empty();) {
        const std::size_t take = std::min(input.piece_size, rest.size());
        for (auto& line : splitter.feed(rest.substr(0, take))) {
            lines.push_back(std::move(line));
        }
        rest.remove_prefix(take);
    }
    for (auto& line : splitter.finish()) {
        lines.push_back(std::move(line));
    }
    const auto expected = model(input.bytes);
    if (lines.size() != expected.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text != expected[i].text || lines[i].valid_utf8 != expected[i].valid_utf8) {
            std::abort();
        }
    }
    return 0;
}
