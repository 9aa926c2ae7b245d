/*
 * Locates the programs under test and adapts what tests hand them (paths and expected error text)
 * to either this build or the Windows programs under Wine, as environment variables choose.
 * SenderProcess runs velmora-sender as a ChildProcess. wait_ready reads its first three stdout
 * lines into ready_ and parses the address, port, payload and token from the second and third.
 * Later ready() calls return that stored result.
 */
#include "e2e/support/sender_process.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "test_paths.h"

namespace velmora::test {

std::filesystem::path build_program(std::string_view name) {
    // The same tests drive another build's programs (the Windows ones under Wine) when told.
    if (const char* dir = std::getenv("VELMORA_TEST_PROGRAM_DIR"); dir && *dir) {
        const char* suffix = std::getenv("VELMORA_TEST_PROGRAM_SUFFIX");
        // A missing suffix adds nothing, so "velmora-sender" names dir/velmora-sender.
        return std::filesystem::path(dir) / (std::string(name) + (suffix ? suffix : ""));
    }
    return std::filesystem::path(VELMORA_BUILD_DIR) / std::string(name);
}

bool testing_windows_programs() {
    const char* suffix = std::getenv("VELMORA_TEST_PROGRAM_SUFFIX");
    return suffix && std::string_view(suffix) == ".exe";
}

std::string path_for_programs(const std::filesystem::path& path) {
    std::string text = std::filesystem::absolute(path).string();
    if (!testing_windows_programs()) {
        return text;
    }
    // Example: /tmp/x becomes Z:\tmp\x, the name Wine's Z: drive gives that file.
    std::replace(text.begin(), text.end(), '/', '\\');
    return "Z:" + text;
}

std::string address_in_use_cause() {
    if (!testing_windows_programs()) {
        return R"(Address already in use \(os error 98\))";
    }
    // Wine answers with WSAEACCES, whose text it has in both languages of the test runs: the
    // system's own words, final full stop included. (It has no text for WSAEADDRINUSE.)
    const char* locale = std::getenv("VELMORA_TEST_WINDOWS_LOCALE");
    const std::string access_denied =
        locale != nullptr && std::string_view(locale) == "ko"
            ? "\xEC\xA0\x91\xEA\xB7\xBC\xEC\x9D\xB4 \xEA\xB1\xB0\xEB\xB6\x80\xEB\x90\x98"
              "\xEC\x97\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4\\."  // 접근이 거부되었습니다.
            : "Access denied\\.";
    // An alternation, wrapped as one group so a caller can embed it and capture the match: Wine's
    // access-denied text with its number, or any single-line text with the other number.
    return "(" + access_denied + R"( \(os error 10013\)|[^\n]+ \(os error 10048\)))";
}

std::optional<std::string> url_parameter(std::string_view url, std::string_view name) {
    const auto question = url.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = url.substr(question + 1);
    // Walks the `&`-separated pieces, and the first match wins. A piece without `=` matches on its
    // whole text and yields an empty value. Example: ("x?a=1&token=t", "token") gives "t".
    while (!query.empty()) {
        const auto end = query.find('&');
        const auto piece = query.substr(0, end);
        const auto equals = piece.find('=');
        if (piece.substr(0, equals) == name) {
            return std::string(equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1));
        }
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    }
    return std::nullopt;
}

SenderProcess::SenderProcess(std::vector<std::string> args, std::vector<std::string> environment,
                             const std::optional<std::filesystem::path>& terminal)
    : SenderProcess(build_program("velmora-sender"), std::move(args), std::move(environment), terminal) {}

SenderProcess::SenderProcess(std::filesystem::path program, std::vector<std::string> args,
                             std::vector<std::string> environment, const std::optional<std::filesystem::path>& terminal)
    : ChildProcess(std::move(program), std::move(args), std::move(environment), terminal) {}

const ReadyLines& SenderProcess::wait_ready(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Lines already read are kept, so a second call skips the reads and parses the same three
    // lines again.
    while (ready_.lines.size() < 3) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The wait is at least 1 ms even once the deadline has passed, so the read never gets a
        // zero or negative wait.
        auto line = read_stdout_line(std::max(left, std::chrono::milliseconds(1)));
        if (!line) {
            throw std::runtime_error("velmora-sender ended its output before it was ready; stderr: " + stderr_text());
        }
        ready_.lines.push_back(std::move(*line));
    }
    constexpr std::string_view SERVICE_PREFIX = "Local service: http://";
    constexpr std::string_view PAYLOAD_PREFIX = "Payload: ";
    const std::string& service = ready_.lines[1];
    const std::string& payload = ready_.lines[2];
    if (!service.starts_with(SERVICE_PREFIX) || !payload.starts_with(PAYLOAD_PREFIX)) {
        throw std::runtime_error("unexpected ready lines: " + service + " / " + payload);
    }
    const auto address_and_port = service.substr(SERVICE_PREFIX.size());
    const auto colon = address_and_port.rfind(':');
    ready_.address = address_and_port.substr(0, colon);
    ready_.port = static_cast<std::uint16_t>(std::stoul(address_and_port.substr(colon + 1)));
    ready_.payload = payload.substr(PAYLOAD_PREFIX.size());
    // A payload without a token parameter leaves token empty rather than failing.
    ready_.token = url_parameter(ready_.payload, "token").value_or("");
    return ready_;
}

}  // namespace velmora::test
