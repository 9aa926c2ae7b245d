#include <iostream>

#include "capture/capture_loop.hpp"
#include "capture/helper_platform.hpp"

// Arguments are ignored: the helper has no options and no configuration.
int main() {
    using namespace velmora::capture;
    prepare_helper_process();
    const auto backend = make_loopback_backend();
    const auto output = make_stdout_sink();
    return run_capture(*backend, *output, std::cerr);
}
