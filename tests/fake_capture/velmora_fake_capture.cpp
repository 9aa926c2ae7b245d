// A stand-in capture program for the end-to-end tests, built for each OS: says one line on
// standard error, copies the file named by its first argument to standard output unchanged,
// then waits for the file named by its second argument (if given) to appear, and ends with
// status 3.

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
    if (argc < 2) {
        std::fputs("usage: velmora_fake_capture DATA [WAIT_FOR]\n", stderr);
        return 2;
    }
    std::fputs("fake capture running\n", stderr);
    std::fflush(stderr);
    std::ifstream data(argv[1], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>()};
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    if (argc >= 3) {
        while (!std::filesystem::exists(argv[2])) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return 3;
}
