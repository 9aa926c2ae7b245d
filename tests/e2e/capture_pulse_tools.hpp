#pragma once

// Tools for tests that run against the private audio server of scripts/test-services.sh
// (PulseAudio, or PipeWire with its pulse server): a child process with piped output, a sine
// played into the test sink, and measurements of what comes back. Header-only, so the audio
// unit tests can use it too.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace velmora::test {

inline constexpr const char* TEST_SINK = "velmora_test";

// A program started with its standard output and standard error as pipes; killed and reaped
// when the object goes.
class PipedProgram {
public:
    PipedProgram(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env_overrides = {},
                 bool pipe_output = true) {
        std::vector<std::string> env_strings;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const auto name = text.substr(0, text.find('='));
            if (!env_overrides.contains(name)) {
                env_strings.push_back(text);
            }
        }
        for (const auto& [name, value] : env_overrides) {
            env_strings.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& s : env_strings) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& s : args) {
            argp.push_back(s.data());
        }
        argp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (pipe_output) {
            if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
                std::abort();
            }
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const int spawned = posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_output) {
            close(out[1]);
            close(err[1]);
            stdout_fd_ = out[0];
            stderr_fd_ = err[0];
        }
        if (spawned != 0) {
            pid_ = -1;
        }
    }

    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    ~PipedProgram() {
        if (pid_ > 0 && !exit_status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        close_stdout();
        if (stderr_fd_ >= 0) {
            close(stderr_fd_);
        }
    }

    bool started() const { return pid_ > 0; }

    void terminate() {
        if (pid_ > 0 && !exit_status_) {
            kill(pid_, SIGTERM);
        }
    }

    // Reads standard output until it ends (or the deadline); gives the number of bytes.
    std::size_t drain_stdout(std::chrono::milliseconds timeout) {
        std::size_t total = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<char> buffer(1 << 16);
        while (wait_readable(stdout_fd_, deadline)) {
            const ssize_t n = read(stdout_fd_, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            total += static_cast<std::size_t>(n);
        }
        return total;
    }
    int stdout_fd() const { return stdout_fd_; }

    void close_stdout() {
        if (stdout_fd_ >= 0) {
            close(stdout_fd_);
            stdout_fd_ = -1;
        }
    }

    // Reads exactly `count` bytes of standard output, or fewer when the deadline passes or
    // the output ends.
    std::vector<std::byte> read_stdout(std::size_t count, std::chrono::milliseconds timeout) {
        return read_exactly(stdout_fd_, count, timeout);
    }

    // Everything the child writes to standard error until it closes it (or the deadline).
    std::string read_stderr_to_end(std::chrono::milliseconds timeout) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (wait_readable(stderr_fd_, deadline)) {
            const ssize_t n = read(stderr_fd_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // Reads standard error until `line` has arrived (or the deadline); gives what it read.
    std::string read_stderr_until(const std::string& line, std::chrono::milliseconds timeout) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char c;
        while (text.find(line) == std::string::npos && wait_readable(stderr_fd_, deadline)) {
            if (read(stderr_fd_, &c, 1) != 1) {
                break;
            }
            text += c;
        }
        return text;
    }

    // The exit status, once the child has ended within `timeout`; -1 for a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exit_status_) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                break;
            }
            usleep(10'000);
        }
        return exit_status_;
    }

    static std::vector<std::byte> read_exactly(int fd, std::size_t count, std::chrono::milliseconds timeout) {
        std::vector<std::byte> bytes(count);
        std::size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got < count && wait_readable(fd, deadline)) {
            const ssize_t n = read(fd, bytes.data() + got, count - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    static bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
        if (fd < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, 1, static_cast<int>(left.count())) > 0;
    }

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::optional<int> exit_status_;
};

// Whether the PulseAudio server named by the environment answers.
inline bool pulse_server_reachable() {
    if (!std::getenv("PULSE_SERVER") && !std::getenv("PULSE_RUNTIME_PATH")) {
        return false;
    }
    PipedProgram pactl({"pactl", "info"}, {}, false);
    return pactl.started() && pactl.wait_exit(std::chrono::seconds(10)) == 0;
}

inline constexpr const char* NO_PULSE_SERVER_MESSAGE =
    "no PulseAudio server reachable (PULSE_SERVER unset or dead); ./test.sh starts one";

// The server behind PULSE_SERVER: ./test.sh runs the real-audio tests once on each, and the
// PipeWire stack of scripts/test-services.sh announces itself with its directory.
enum class AudioServer { pulseaudio, pipewire };

inline AudioServer test_audio_server() {
    return std::getenv("VELMORA_PIPEWIRE_DIR") ? AudioServer::pipewire : AudioServer::pulseaudio;
}

// The name scripts/test-services.sh takes for the server ("start pulseaudio|pipewire").
inline const char* service_name(AudioServer server) {
    return server == AudioServer::pipewire ? "pipewire" : "pulseaudio";
}

// The directory of the running test server, for files shared by the tests that use it.
inline std::string test_audio_server_dir() {
    for (const char* variable : {"VELMORA_PIPEWIRE_DIR", "VELMORA_PULSE_DIR"}) {
        if (const char* dir = std::getenv(variable)) {
            return dir;
        }
    }
    return "/tmp";
}

// Held by every test that plays into the shared test sink, across test processes, so that
// a test listening for silence never hears another test's tone.
class TestSinkLock {
public:
    TestSinkLock() {
        const std::string path = test_audio_server_dir() + "/velmora-test-sink.lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            flock(fd_, LOCK_EX);
        }
    }
    TestSinkLock(const TestSinkLock&) = delete;
    TestSinkLock& operator=(const TestSinkLock&) = delete;
    ~TestSinkLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }

private:
    int fd_ = -1;
};

// A stereo f32le file of a sine, equal on both channels, at 48000 Hz.
inline std::filesystem::path write_sine_file(double seconds, double frequency, float amplitude) {
    char name[] = "/tmp/velmora-sine-XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 48000.0));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return name;
}

// Plays a sine into the test sink with pacat for as long as the object lives.
class SinePlayer {
public:
    SinePlayer(double frequency, float amplitude, double seconds = 20)
        : file_(write_sine_file(seconds, frequency, amplitude)),
          pacat_({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                  std::string("--device=") + TEST_SINK, file_.string()},
                 {}, false) {}
    ~SinePlayer() {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
    bool started() const { return pacat_.started(); }

private:
    std::filesystem::path file_;
    PipedProgram pacat_;
};

inline std::vector<float> as_floats(const std::vector<std::byte>& bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

struct ToneMeasure {
    float peak = 0;
    double frequency = 0;  // Hz, from upward zero crossings
};

// Measures one channel (0 = left) of interleaved stereo samples at `rate` frames per second.
inline ToneMeasure measure_tone(const std::vector<float>& interleaved, std::size_t channel, double rate) {
    ToneMeasure measure;
    std::optional<double> first_crossing;
    double last_crossing = 0;
    int crossings = 0;
    float previous = 0;
    for (std::size_t i = channel, frame = 0; i < interleaved.size(); i += 2, ++frame) {
        const float value = interleaved[i];
        measure.peak = std::max(measure.peak, std::fabs(value));
        if (frame > 0 && previous < 0 && value >= 0) {
            const double at = static_cast<double>(frame) - 1 + previous / (previous - value);
            if (!first_crossing) {
                first_crossing = at;
            } else {
                ++crossings;
            }
            last_crossing = at;
        }
        previous = value;
    }
    if (first_crossing && crossings > 0) {
        measure.frequency = crossings / ((last_crossing - *first_crossing) / rate);
    }
    return measure;
}

// Follows a sine of known frequency through interleaved stereo samples fed in pieces and
// counts the places where it stops being one. A pure sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2],
// so a dropped, repeated or zeroed stretch breaks the recurrence far beyond float rounding
// (about 1e-7 here; a jump in a 0.5 sine leaves 1e-2 or more).
class SineContinuity {
public:
    SineContinuity(double frequency, double rate) : feedback_(2 * std::cos(2 * M_PI * frequency / rate)) {}

    void feed(const std::vector<float>& interleaved) {
        for (std::size_t i = 0; i < interleaved.size(); ++i) {
            auto& channel = channels_[i % 2];
            const double value = interleaved[i];
            const std::size_t frame = channel.frames++;
            if (frame >= 2 && std::fabs(value - (feedback_ * channel.last - channel.before_last)) > RESIDUAL_LIMIT) {
                // A jump also throws off the next two predictions: one event.
                if (!channel.last_flagged || frame > *channel.last_flagged + 2) {
                    ++channel.jumps;
                    if (!first_jump_frame_) {
                        first_jump_frame_ = frame;
                    }
                }
                channel.last_flagged = frame;
            }
            channel.before_last = channel.last;
            channel.last = value;
        }
    }

    std::size_t jumps() const { return std::max(channels_[0].jumps, channels_[1].jumps); }
    std::optional<std::size_t> first_jump_frame() const { return first_jump_frame_; }

private:
    static constexpr double RESIDUAL_LIMIT = 1e-3;
    struct Channel {
        double before_last = 0;
        double last = 0;
        std::size_t frames = 0;
        std::size_t jumps = 0;
        std::optional<std::size_t> last_flagged;
    };
    double feedback_;
    std::array<Channel, 2> channels_{};
    std::optional<std::size_t> first_jump_frame_;
};

}  // namespace velmora::test
