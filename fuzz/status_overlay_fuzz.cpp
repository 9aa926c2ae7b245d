// A status file's text laid over a snapshot, and the hint rules on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/unicode.hpp"
#include "fuzz_input.hpp"
#include "status/status_overlay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view text = fuzzing::as_text(data, size);
    if (audio_error_hint(text).empty()) {
        std::abort();
    }
    // read_status_file only hands on valid UTF-8.
    if (!is_valid_utf8(text)) {
        return 0;
    }
    StatsSnapshot snapshot;
    snapshot.audio_source_running = true;
    apply_status_text(snapshot, std::string(text));
    if (snapshot.last_audio_error) {
        const std::string& shown = *snapshot.last_audio_error;
        if (shown.empty() || !is_valid_utf8(shown) || trim_unicode_whitespace(shown) != shown ||
            snapshot.audio_source_running != shown.starts_with("ok:")) {
            std::abort();
        }
    } else if (!trim_unicode_whitespace(text).empty() || !snapshot.audio_source_running) {
        std::abort();
    }
    return 0;
}
