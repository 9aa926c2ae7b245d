#include "platform/program_arguments.hpp"

#include <memory>

#include <windows.h>
#include <shellapi.h>

#include "core/windows/wide_text.hpp"

namespace velmora {
namespace {

struct LocalDeleter {
    void operator()(LPWSTR* words) const { ::LocalFree(words); }
};

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalDeleter> words(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!words) {
        // Only when the system is out of memory; the C runtime's split is the next best.
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(utf8_from_wide(words.get()[i]));
    }
    return arguments;
}

}  // namespace velmora
