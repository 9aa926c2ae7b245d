/*
 * Tests spawn_piped_process, which starts a program from a list of words with its standard output
 * and error on pipes, and the ChildProcess it returns. It checks argument passing without a shell,
 * separate streams, exit codes and signals in ExitStatus, and which descriptors and ignored
 * signals a child inherits. It also checks a signal arriving between fork and exec and the
 * system's text when exec fails. Further tests cover killing and reaping on discard, and a
 * ChildTerminator ending a child, and what it started, while its owner waits. exit_status_text's
 * wording comes last.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

// Reads until end of stream. A read error also ends it, returning what had arrived.
std::string read_all(ByteStream& stream) {
    std::string text;
    std::byte buffer[4096];
    while (true) {
        auto got = stream.read(buffer);
        if (!got || got.value() == 0) {
            return text;
        }
        text.append(reinterpret_cast<const char*>(buffer), got.value());
    }
}

struct Finished {
    std::string output;
    std::string errors;
    ExitStatus status;
};

// Drains standard error on its own thread while this one drains standard output, because reading
// them one after the other could leave the child blocked on a full pipe. wait runs only after both
// streams have ended. When the spawn fails, the expectation has already failed and a default
// Finished comes back.
Finished run_to_end(const std::vector<std::string>& words) {
    auto spawned = spawn_piped_process(words);
    EXPECT_TRUE(spawned.ok()) << (spawned.ok() ? "" : spawned.error().message());
    if (!spawned) {
        return {};
    }
    Finished finished;
    std::thread error_reader([&] { finished.errors = read_all(spawned->errors); });
    finished.output = read_all(spawned->output);
    error_reader.join();
    auto status = spawned->process.wait();
    EXPECT_TRUE(status.ok());
    if (status) {
        finished.status = status.value();
    }
    return finished;
}

// Signal 0 only checks the pid. EPERM still means a process exists, so only ESRCH counts as gone.
// A zombie still passes, so a false result also means the pid was reaped.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

using velmora::test::TempDir;

TEST(SpawnPipedProcess, PassesEveryWordUnchangedWithoutAShell) {
    // printf repeats its format for each argument, so five words give five bars. The quotes, $HOME
    // and * arrive untouched, and the empty word still yields its bar.
    const auto finished = run_to_end({"printf", "%s|", "\"quoted", "phrase\"", "$HOME", "*", ""});
    EXPECT_EQ(finished.output, "\"quoted|phrase\"|$HOME|*||");
    EXPECT_EQ(finished.status, (ExitStatus{ExitStatus::Kind::exited, 0}));
}

TEST(SpawnPipedProcess, SeparatesStandardOutputFromStandardError) {
    const auto finished = run_to_end({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(finished.output, "out\n");
    EXPECT_EQ(finished.errors, "err\n");
    EXPECT_EQ(finished.status, (ExitStatus{ExitStatus::Kind::exited, 3}));
}

TEST(SpawnPipedProcess, ReportsTheSignalThatEndedTheChild) {
    // The shell sends TERM to itself, so the status is the signal, not an exit code.
    const auto finished = run_to_end({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(finished.status, (ExitStatus{ExitStatus::Kind::signaled, SIGTERM}));
}

// Descriptors this process passes to every child: the standard three and whatever our own
// parent handed us without close-on-exec.
std::set<std::string> inheritable_descriptors() {
    // Keeps the descriptors in /proc/self/fd that lack close-on-exec. 0, 1 and 2 are added either
    // way, since every child has those three.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string name = entry.path().filename().string();
        const int flags = fcntl(std::stoi(name), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            names.insert(name);
        }
    }
    names.insert({"0", "1", "2"});
    return names;
}

TEST(SpawnPipedProcess, ChildInheritsNoDescriptorOfTheSender) {
    // The extra pipe gives the sender descriptors that must not reach the child. Its ends are
    // close-on-exec, so they are left out of expected.
    auto extra = make_pipe();
    ASSERT_TRUE(extra.ok());
    const auto expected = inheritable_descriptors();
    // $$ is the shell's pid, so ls lists the shell's descriptors, not its own, which would include
    // the directory it is reading.
    const auto finished = run_to_end({"/bin/sh", "-c", "ls -1 /proc/$$/fd"});
    std::set<std::string> listed;
    std::istringstream lines(finished.output);
    for (std::string line; std::getline(lines, line);) {
        listed.insert(line);
    }
    EXPECT_EQ(listed, expected);
}

TEST(SpawnPipedProcess, ChildGetsDefaultSigpipeHandlingThoughTheSenderIgnoresIt) {
    // An ignored signal stays ignored across exec, so the child sees the default only if spawning
    // resets it. The old handling is restored before the expectation.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const auto finished = run_to_end({"/bin/sh", "-c", "grep SigIgn /proc/self/status"});
    std::signal(SIGPIPE, previous);
    // dash ignores nothing of its own; bit 13 would be SIGPIPE.
    EXPECT_EQ(finished.output, "SigIgn:\t0000000000000000\n");
}

// Where this process's own handler reports a signal: a child that ran the handler's code (a
// copy of it between fork and exec) would write to the same pipe.
int signal_report_fd = -1;
// Writes the signal number as one byte using only write, which a signal handler may call. The
// report pipe is non-blocking, so a full pipe drops the byte instead of hanging. The result is not
// used.
void report_signal(int number) {
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] auto ignored = ::write(signal_report_fd, &byte, 1);
}

// The children of this process, from /proc.
std::vector<pid_t> own_children() {
    // The command name in stat is in brackets and may itself hold spaces or ')', so parsing starts
    // after the last ')': first the state letter, then the parent pid. Entries with no such line,
    // such as plain files in /proc, are skipped.
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid()) {
            children.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
    }
    return children;
}

// A signal that reaches the new process before it becomes the program (the sender ending its
// capture group at that moment) must act as it would on the program, and must never run the
// sender's handler, which would take it for a signal to the sender.
TEST(SpawnPipedProcess, ASignalBeforeExecActsOnTheChildNotThroughTheSendersHandler) {
    int report[2];
    // Non-blocking, so the read below fails at once when no handler wrote.
    ASSERT_EQ(::pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
    signal_report_fd = report[1];
    struct sigaction handler {};
    handler.sa_handler = report_signal;
    sigemptyset(&handler.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGTERM, &handler, &previous), 0);

    // A search path of many missing directories keeps the child looking for the program, with
    // its signals let in, for long enough to be found and signalled.
    const char* saved_path = std::getenv("PATH");
    const std::string old_path = saved_path ? saved_path : "";
    std::string long_path;
    for (int i = 0; i < 200'000; ++i) {
        long_path += "/velmora-missing-" + std::to_string(i) + ":";
    }
    long_path += "/velmora-missing";
    ::setenv("PATH", long_path.c_str(), 1);
    std::atomic<pid_t> signalled{0};
    std::atomic<bool> spawned_back{false};
    // Polls /proc every millisecond for a child and sends the first one found SIGTERM, recording
    // its pid. It gives up once the spawn has returned or after 60 seconds.
    std::thread signaller([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!spawned_back && std::chrono::steady_clock::now() < deadline) {
            if (const auto children = own_children(); !children.empty()) {
                ::kill(children.front(), SIGTERM);
                signalled = children.front();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto spawned = spawn_piped_process(std::vector<std::string>{"velmora-no-such-program"});
    // Set only after the spawn returns, so the signaller keeps looking for as long as the child
    // may still be searching.
    spawned_back = true;
    signaller.join();
    ::setenv("PATH", old_path.c_str(), 1);
    ::sigaction(SIGTERM, &previous, nullptr);

    // Without a signal sent, the checks below would prove nothing.
    ASSERT_NE(signalled.load(), 0) << "the child ended before it could be signalled";
    unsigned char byte = 0;
    // read returns -1 on the empty non-blocking pipe only if no handler wrote a byte, either in
    // this process or in the child before exec.
    EXPECT_EQ(::read(report[0], &byte, 1), -1) << "the sender's handler ran for signal " << int(byte);
    ::close(report[0]);
    ::close(report[1]);
    // The spawn succeeds because the child died of the signal before its search of PATH could
    // fail.
    ASSERT_TRUE(spawned.ok()) << "the child went on to look for the program: " << spawned.error().message();
    const auto status = spawned->process.wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value(), (ExitStatus{ExitStatus::Kind::signaled, SIGTERM}));
}

TEST(SpawnPipedProcess, FailsWithTheSystemTextWhenTheProgramCannotStart) {
    TempDir dir;
    const auto plain_file = dir.path() / "not-executable";
    std::ofstream(plain_file) << "#!/bin/sh\nexit 0\n";
    ::chmod(plain_file.c_str(), 0644);

    struct Case {
        std::string program;
        std::string text;
    };
    // ENOENT is expected for a bare name not on PATH, a missing absolute path and an empty name.
    // EACCES is expected for a directory and for a file without execute permission.
    const std::vector<Case> cases = {
        {"velmora-no-such-program", "No such file or directory (os error 2)"},
        {(dir.path() / "missing").string(), "No such file or directory (os error 2)"},
        {dir.path().string(), "Permission denied (os error 13)"},
        {plain_file.string(), "Permission denied (os error 13)"},
        {"", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto spawned = spawn_piped_process(std::vector<std::string>{c.program});
        ASSERT_FALSE(spawned.ok()) << c.program;
        EXPECT_EQ(spawned.error().message(), c.text) << c.program;
    }
}

TEST(ChildProcess, DiscardingARunningChildKillsAndReapsIt) {
    pid_t pid = 0;
    {
        auto spawned = spawn_piped_process(std::vector<std::string>{"sleep", "30"});
        ASSERT_TRUE(spawned.ok());
        // Taken inside the block, because spawned and its ChildProcess are destroyed at the
        // closing brace.
        pid = static_cast<pid_t>(spawned->process.id());
        ASSERT_TRUE(process_exists(pid));
    }
    // Neither running nor left as a zombie.
    EXPECT_FALSE(process_exists(pid));
}

TEST(ChildProcess, TerminatorEndsAChildWhileItsOwnerWaits) {
    struct Case {
        std::vector<std::string> words;
        int ended_by;
    };
    const std::vector<Case> cases = {
        {{"sleep", "30"}, SIGTERM},
        // A child that ignores the request is killed once the grace has passed.
        {{"/bin/sh", "-c", "trap '' TERM; sleep 30"}, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.back());
        auto spawned = spawn_piped_process(c.words);
        ASSERT_TRUE(spawned.ok());
        // Copied out before wait, so another thread can use it while wait blocks.
        const ChildTerminator terminator = spawned->process.terminator();
        // Give the shell time to set its trap before it is asked to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::thread killer([&] { terminator.terminate(); });
        const auto status = spawned->process.wait();
        killer.join();
        ASSERT_TRUE(status.ok());
        // ExitStatus holds the signal as an unsigned 32-bit number.
        EXPECT_EQ(status.value(), (ExitStatus{ExitStatus::Kind::signaled, static_cast<std::uint32_t>(c.ended_by)}));
        // Once waited for, the pid may belong to anyone: the terminator must leave it alone.
        terminator.terminate();
    }
}

TEST(ChildProcess, TerminatorEndsWhatTheChildStartedToo) {
    // The orphaned grandchild comes to this process, which can then see it end.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The shell starts sleep in the background, prints its pid and waits. Terminating the shell
    // must end the sleep as well.
    auto spawned = spawn_piped_process(std::vector<std::string>{"/bin/sh", "-c", "sleep 30 & echo $!; wait"});
    ASSERT_TRUE(spawned.ok());
    std::array<std::byte, 64> buffer{};
    auto got = spawned->output.read(buffer);
    ASSERT_TRUE(got.ok() && got.value() > 0);
    // stol reads the pid from the first read and stops at the newline after it.
    const auto grandchild =
        static_cast<pid_t>(std::stol(std::string(reinterpret_cast<const char*>(buffer.data()), got.value())));
    ASSERT_TRUE(process_exists(grandchild));
    spawned->process.terminator().terminate();
    ASSERT_TRUE(spawned->process.wait().ok());
    bool ended = false;
    // waitpid succeeds only once the grandchild has been handed to this process and has ended,
    // which also reaps it. Up to 2000 polls of 10 ms allow about 20 seconds.
    for (int i = 0; i < 2000 && !ended; ++i) {
        int status = 0;
        ended = ::waitpid(grandchild, &status, WNOHANG) == grandchild;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // The subreaper setting is undone either way, and a grandchild still alive is killed so it
    // does not outlive the test.
    if (!ended) {
        ::kill(grandchild, SIGKILL);
    }
    EXPECT_TRUE(ended);
}

TEST(ExitStatusText, NamesCodesAndSignals) {
    struct Case {
        ExitStatus status;
        std::string text;
    };
    // Exit codes up to 0x7fffffff print in decimal and larger ones in hex. Signals print their
    // number and name.
    const std::vector<Case> cases = {
        {{ExitStatus::Kind::exited, 0}, "exit code: 0"},
        {{ExitStatus::Kind::exited, 3}, "exit code: 3"},
        {{ExitStatus::Kind::exited, 0x7fffffff}, "exit code: 2147483647"},
        {{ExitStatus::Kind::exited, 0x80000000}, "exit code: 0x80000000"},
        {{ExitStatus::Kind::exited, 0xc000013a}, "exit code: 0xc000013a"},
        {{ExitStatus::Kind::signaled, 9}, "signal: 9 (SIGKILL)"},
        {{ExitStatus::Kind::signaled, 15}, "signal: 15 (SIGTERM)"},
        {{ExitStatus::Kind::signaled, 6}, "signal: 6 (SIGABRT)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exit_status_text(c.status), c.text);
    }
}

}  // namespace
}  // namespace velmora
