// Prints the ANSI and OEM code pages and the UI language of the Windows it runs on, e.g.
// "acp 949 oem 949 ui 0412": the Windows test run checks that Wine really runs as a Korean
// Windows before it tests anything in that language.

#include <cstdio>

#include <windows.h>

int main() {
    std::printf("acp %u oem %u ui %04x\n", ::GetACP(), ::GetOEMCP(),
                static_cast<unsigned>(::GetUserDefaultUILanguage()));
    return 0;
}
