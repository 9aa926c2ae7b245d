#include "e2e/support/sender_process.hpp"

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/support/net_client.hpp"
#include "test_paths.h"

extern char** environ;

namespace velmora::test {
namespace {

std::filesystem::path temporary_stderr_path() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-stderr-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed: " + std::string(std::strerror(errno)));
    }
    ::close(fd);
    return pattern;
}

int status_to_exit(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

std::filesystem::path build_program(std::string_view name) {
    // The same tests drive another build's programs (the Windows ones under Wine) when told.
    if (const char* dir = std::getenv("VELMORA_TEST_PROGRAM_DIR"); dir && *dir) {
        const char* suffix = std::getenv("VELMORA_TEST_PROGRAM_SUFFIX");
        return std::filesystem::path(dir) / (std::string(name) + (suffix ? suffix : ""));
    }
    return std::filesystem::path(VELMORA_BUILD_DIR) / std::string(name);
}

std::vector<std::string> program_command(const std::filesystem::path& program) {
    std::vector<std::string> command;
    if (const char* launcher = std::getenv("VELMORA_TEST_EXE_LAUNCHER");
        launcher && *launcher && program.extension() == ".exe") {
        command.emplace_back(launcher);
    }
    command.push_back(program.string());
    return command;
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
    const std::string access_denied = locale != nullptr && std::string_view(locale) == "ko"
                                          ? "\xEC\xA0\x91\xEA\xB7\xBC\xEC\x9D\xB4 \xEA\xB1\xB0\xEB\xB6\x80\xEB\x90\x98"
                                            "\xEC\x97\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4\\."  // 접근이 거부되었습니다.
                                          : "Access denied\\.";
    return "(" + access_denied + R"( \(os error 10013\)|[^\n]+ \(os error 10048\)))";
}

ChildProcess::ChildProcess(std::filesystem::path program, std::vector<std::string> args,
                           std::vector<std::string> environment,
                           const std::optional<std::filesystem::path>& terminal)
    : stderr_path_(temporary_stderr_path()) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (terminal) {
        // The session leader that opens a terminal without O_NOCTTY makes it its controlling
        // terminal, with its own process group in the foreground.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal->c_str(), O_RDWR, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }

    // A Windows program runs through the launcher (Wine) when one is given.
    std::vector<std::string> argv_text = program_command(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // A given entry replaces the test's own variable of that name: with both present, the
    // child would see whichever comes first.
    const auto overridden = [&](std::string_view entry) {
        const auto name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(environment.begin(), environment.end(),
                           [&](const std::string& given) { return given.starts_with(name); });
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        if (!overridden(*e)) {
            env_text.emplace_back(*e);
        }
    }
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const int rc = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        std::filesystem::remove(stderr_path_);
        throw std::runtime_error("cannot start " + argv_text.front() + ": " + std::strerror(rc));
    }
    stdout_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
    if (!exit_status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
    }
    std::error_code ignored;
    std::filesystem::remove(stderr_path_, ignored);
}

bool ChildProcess::fill_stdout(std::chrono::steady_clock::time_point deadline) {
    if (stdout_closed_) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        throw TimeoutError("no output from the process in time; stderr: " + stderr_text());
    }
    pollfd fd{stdout_fd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready == 0) {
        throw TimeoutError("no output from the process in time; stderr: " + stderr_text());
    }
    if (ready < 0) {
        if (errno == EINTR) {
            return true;
        }
        throw std::runtime_error("poll failed: " + std::string(std::strerror(errno)));
    }
    char data[4096];
    const auto n = ::read(stdout_fd_, data, sizeof data);
    if (n <= 0) {
        stdout_closed_ = true;
        return false;
    }
    pending_.append(data, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::read_stdout_line(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (!fill_stdout(deadline)) {
            return std::nullopt;
        }
    }
}

std::string ChildProcess::read_stdout_to_end(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (fill_stdout(deadline)) {
    }
    return std::exchange(pending_, {});
}

std::string ChildProcess::stderr_text() const {
    std::ifstream file(stderr_path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds wait) {
    if (exit_status_) {
        return exit_status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_status_ = status_to_exit(status);
            return exit_status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        ::usleep(10'000);
    }
}

void ChildProcess::send_signal(int signal_number) {
    if (!exit_status_ && pid_ > 0) {
        ::kill(pid_, signal_number);
    }
}

std::optional<std::string> url_parameter(std::string_view url, std::string_view name) {
    const auto question = url.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = url.substr(question + 1);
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
                             std::vector<std::string> environment,
                             const std::optional<std::filesystem::path>& terminal)
    : ChildProcess(std::move(program), std::move(args), std::move(environment), terminal) {}

const ReadyLines& SenderProcess::wait_ready(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (ready_.lines.size() < 3) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = read_stdout_line(std::max(left, std::chrono::milliseconds(1)));
        if (!line) {
            throw std::runtime_error("velmora-sender ended its output before it was ready; stderr: " +
                                     stderr_text());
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
    ready_.token = url_parameter(ready_.payload, "token").value_or("");
    return ready_;
}

}  // namespace velmora::test
