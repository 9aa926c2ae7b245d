// A capture program for tests: reports the descriptors it was started with as one
// diagnostic line ("open descriptors: 0 1 2"), then waits to be ended. No shell in between,
// so nothing but what the sender passed on is open.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

int main() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        std::perror("opendir /proc/self/fd");
        return 1;
    }
    const int own = dirfd(listing);
    std::string line = "open descriptors:";
    std::vector<int> found;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        if (fd != own) {
            found.push_back(fd);
        }
    }
    closedir(listing);
    std::sort(found.begin(), found.end());
    for (const int fd : found) {
        line += " " + std::to_string(fd);
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    pause();
    return 0;
}
