/*
 * Exercises the platform's descriptor-backed streams. A pipe from make_pipe carries bytes and
 * reports end of stream once its writer is closed, and both its ends are close-on-exec. A closed
 * standard input reads as an ended stream, and a failed read carries the system's error text. It
 * also checks that current_executable_path names this test binary by an absolute path, and that
 * path_text keeps valid UTF-8 while replacing bytes that are not.
 */
#include <cstring>
#include <set>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/executable_path.hpp"
#include "platform/file_stream.hpp"
#include "platform/path_text.hpp"

namespace velmora {
namespace {

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// Probes descriptors 0 to 4095 with F_GETFD, which fails on any that is not open. Higher ones are
// never seen.
std::set<int> open_descriptors() {
    std::set<int> descriptors;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) {
            descriptors.insert(fd);
        }
    }
    return descriptors;
}

TEST(FileStream, PipeCarriesBytesThenEndsWhenTheWriterCloses) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(pipe->write_end.write_all(bytes_of("abc")).ok());
    // Closing the writer is what lets the second read return 0 instead of blocking.
    pipe->write_end.close();
    std::byte buffer[16];
    auto got = pipe->read_end.read(buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), got.value()), "abc");
    got = pipe->read_end.read(buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), 0u);
}

TEST(FileStream, PipeEndsAreCloseOnExec) {
    // No accessor for the descriptors: look at the ones that appear with the pipe.
    const auto before = open_descriptors();
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    int checked = 0;
    for (const int fd : open_descriptors()) {
        if (!before.contains(fd)) {
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
            ++checked;
        }
    }
    // Exactly two new descriptors, the pipe's ends, are expected, so another thread opening files
    // meanwhile would upset the count.
    EXPECT_EQ(checked, 2);
}

TEST(FileStream, MissingStandardInputReadsAsAnEndedStream) {
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    close(STDIN_FILENO);
    FileStream input = FileStream::standard_input();
    std::byte buffer[16];
    const auto got = input.read(buffer);
    // Standard input is put back before any assertion, so a failure cannot leave it closed for
    // later tests.
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), 0u);
}

TEST(FileStream, ReadErrorCarriesTheSystemText) {
    const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FileStream directory = FileStream::adopt(fd);
    std::byte buffer[16];
    const auto got = directory.read(buffer);
    ASSERT_FALSE(got.ok());
    // The message is the system's text followed by the errno number in brackets.
    EXPECT_EQ(got.error().message(), "Is a directory (os error 21)");
}

TEST(ExecutablePath, NamesThisTestProgram) {
    const auto path = current_executable_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->filename(), "velmora_platform_tests");
    EXPECT_TRUE(path->is_absolute());
}

TEST(PathText, ReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(path_text(std::filesystem::path("/opt/caf\xc3\xa9/x")), "/opt/caf\xc3\xa9/x");
    EXPECT_EQ(path_text(std::filesystem::path("/opt/\xff/x")), "/opt/\xef\xbf\xbd/x");
}

}  // namespace
}  // namespace velmora
