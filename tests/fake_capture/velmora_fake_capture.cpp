// A stand-in capture program for the end-to-end tests, built for each OS. With DATA START END:
// says one line on standard error, waits until the file START exists, copies the file DATA to
// standard output unchanged, waits until the file END exists and ends with status 3.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/test_platform.hpp"

int main(int argc, char** argv) {
    velmora::test::use_binary_standard_streams();
    if (argc < 4) {
        std::fputs("usage: velmora_fake_capture DATA START END\n", stderr);
        return 2;
    }
    const auto wait_for = [](const char* path) {
        while (!std::filesystem::exists(path)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    std::fputs("fake capture running\n", stderr);
    std::fflush(stderr);
    wait_for(argv[2]);
    std::ifstream data(argv[1], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>()};
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    wait_for(argv[3]);
    return 3;
}
