/*
 * Reads the status file with a byte cap and a UTF-8 check, lays its text over a statistics
 * snapshot, and picks a hint for an error text by looking for fixed substrings.
 */
#include "status/status_overlay.hpp"

#include <span>
#include <string>

#include "core/unicode.hpp"
#include "platform/file_stream.hpp"

namespace velmora {
namespace {

constexpr std::string_view HINT_PERMISSION =
    "macOS 설정에서 화면 및 시스템 오디오 녹음 권한을 허용한 뒤 앱을 다시 실행하세요.";
constexpr std::string_view HINT_NO_AUDIO_BUFFERS =
    "화면 캡처 권한은 통과했지만 macOS가 시스템 오디오 버퍼를 제공하지 않고 있습니다. macOS 13에서는 "
    "BlackHole 같은 가상 오디오 출력 장치 또는 macOS 14.2 이상의 Core Audio Tap 방식이 필요합니다.";
constexpr std::string_view HINT_VIRTUAL_DEVICE =
    "macOS 13에서는 BlackHole 2ch 같은 가상 오디오 장치가 필요합니다. 시스템 설정의 사운드 출력과 입력을 "
    "모두 BlackHole 2ch로 바꾼 뒤 PC Velmora Sender를 다시 실행하세요.";
constexpr std::string_view HINT_EARLIER_INSTANCE =
    "이전 PC Velmora Sender가 남아 있을 수 있습니다. 앱을 완전히 종료한 뒤 다시 실행하세요.";
constexpr std::string_view HINT_CHECK_PLAYBACK = "PC에서 오디오를 재생 중인지 확인한 뒤 앱을 다시 실행하세요.";

bool contains(std::string_view text, std::string_view part) noexcept {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> read_status_file(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) {
        return std::nullopt;
    }
    // One byte more than is kept tells whether the file goes on.
    std::string bytes(STATUS_FILE_MAX_BYTES + 1, '\0');
    std::size_t filled = 0;
    // Reads until the buffer is full or a read returns 0 at end of file; a failed read gives
    // nothing at all, not a partial text.
    while (filled < bytes.size()) {
        auto got = file.value().read(std::as_writable_bytes(std::span(bytes).subspan(filled)));
        if (!got) {
            return std::nullopt;
        }
        if (got.value() == 0) {
            break;
        }
        filled += got.value();
    }
    const bool cut = filled > STATUS_FILE_MAX_BYTES;
    // A 70000-byte file fills all 65537 bytes, so it counts as cut, and is shortened to the point
    // utf8_cut_point gives at or below 65536; a 100-byte file keeps exactly its 100 bytes.
    bytes.resize(cut ? utf8_cut_point(bytes, STATUS_FILE_MAX_BYTES) : filled);
    // Only the kept bytes are checked, so the bytes dropped beyond the cut point cannot make a
    // long file count as invalid.
    if (!is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    if (cut) {
        // Trailing whitespace goes before the ellipsis is added, so the mark sits straight after
        // the last character of text.
        bytes = std::string(trim_unicode_whitespace(bytes)) + "…";
    }
    return bytes;
}

void apply_status_text(StatsSnapshot& snapshot, const std::optional<std::string>& text) {
    if (!text) {
        return;
    }
    const auto trimmed = trim_unicode_whitespace(*text);
    if (trimmed.empty()) {
        return;
    }
    snapshot.last_audio_error = std::string(trimmed);
    // A text starting with "ok:" is shown as the last message while the source stays running; any
    // other text also marks the source as not running.
    if (!trimmed.starts_with("ok:")) {
        snapshot.audio_source_running = false;
    }
}

void apply_status_file(StatsSnapshot& snapshot, const std::optional<std::filesystem::path>& path) {
    if (path) {
        apply_status_text(snapshot, read_status_file(*path));
    }
}

std::string_view audio_error_hint(std::string_view text) noexcept {
    // The first match wins, so a text containing both "TCC" and "early eof" gets the permission
    // hint; a text that matches none gets the playback hint.
    if (contains(text, "TCC") || contains(text, "shareable content unavailable")) {
        return HINT_PERMISSION;
    }
    if (contains(text, "screenFrames=") && contains(text, "audioBuffers=0")) {
        return HINT_NO_AUDIO_BUFFERS;
    }
    if (contains(text, "virtual system-audio device") || contains(text, "Current input:")) {
        return HINT_VIRTUAL_DEVICE;
    }
    if (contains(text, "stdin stopped") || contains(text, "early eof")) {
        return HINT_EARLIER_INSTANCE;
    }
    return HINT_CHECK_PLAYBACK;
}

}  // namespace velmora
