#pragma once

#include <string>
#include <vector>

namespace velmora {

// The program's arguments after its own name, as UTF-8. On Windows `argv` holds them in the
// ANSI code page, which cannot carry every character (a Korean folder name on a Western
// system, say), so they come from the system's UTF-16 command line there instead.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace velmora
