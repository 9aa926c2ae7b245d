#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct DiagnosticLine {
    std::string text;         // without its line end; a cut line ends with TRUNCATION_MARK
    bool valid_utf8 = false;  // of the whole line as it came, the cut-off part included
};

// Splits a capture process's standard error into lines as they arrive in pieces. A line
// ends at a line feed (a carriage return right before it is dropped); what is left at the
// end of the stream is a line too. A process can write one endless line, and every status
// view copies the text, so a line keeps only its first MAX_BYTES (cut between characters)
// and the rest is checked and dropped as it arrives.
class DiagnosticLineSplitter {
public:
    static constexpr std::size_t MAX_BYTES = std::size_t{64} * 1024;
    static constexpr std::string_view TRUNCATION_MARK = "…";

    // The lines that `piece` completes, in order.
    std::vector<DiagnosticLine> feed(std::string_view piece);
    // The unterminated last line, if anything is left; the splitter is then empty again.
    std::vector<DiagnosticLine> finish();

private:
    void append(std::string_view bytes);
    DiagnosticLine take_line();

    std::string line_;
    bool cut_ = false;
    // The dropped part's unfinished last character, which the next piece may complete.
    std::string dropped_tail_;
    bool dropped_valid_ = true;
};

}  // namespace velmora
