#pragma once

#include <exception>
#include <iostream>

namespace velmora::bench {

// A tool's main: what its run throws ends it with the reason and exit status 1.
template <typename Run>
int run_tool(Run run, int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "Error: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace velmora::bench
