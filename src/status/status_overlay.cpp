#include "status/status_overlay.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "core/unicode.hpp"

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
constexpr std::string_view HINT_CHECK_PLAYBACK =
    "PC에서 오디오를 재생 중인지 확인한 뒤 앱을 다시 실행하세요.";

bool contains(std::string_view text, std::string_view part) noexcept {
    return text.find(part) != std::string_view::npos;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // A path that names a directory opens fine and then fails with an exception on the
    // first read; it is as unreadable as a missing file.
    try {
        std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad()) {
            return std::nullopt;
        }
        return text;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

}  // namespace

void apply_status_file(StatsSnapshot& snapshot, const std::optional<std::filesystem::path>& path) {
    if (!path) {
        return;
    }
    const auto text = read_whole_file(*path);
    if (!text || !is_valid_utf8(*text)) {
        return;
    }
    const auto trimmed = trim_unicode_whitespace(*text);
    if (trimmed.empty()) {
        return;
    }
    snapshot.last_audio_error = std::string(trimmed);
    if (!trimmed.starts_with("ok:")) {
        snapshot.audio_source_running = false;
    }
}

std::string_view audio_error_hint(std::string_view text) noexcept {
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
