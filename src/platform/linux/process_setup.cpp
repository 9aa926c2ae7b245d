#include "platform/process_setup.hpp"

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velmora {

namespace {

// A standard stream the program was started without stays an empty one: otherwise the first
// socket, pipe or file opened would take its number and be read (or written) as stdin.
void fill_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                close(opened);
            }
        }
    }
}

}  // namespace

void prepare_sender_process() {
    fill_missing_standard_streams();
    std::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void prepare_listener_process() {
    fill_missing_standard_streams();
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace velmora
