#include "platform/window_system_setup.hpp"

#include <windows.h>

namespace velmora {

void prepare_window_system() {
    // The toolkit loads XInput when it starts and frees it when it ends. Wine's XInput polls
    // its devices on a thread of its own that can still be running when the library is
    // unmapped, and the process then faults on its way out after the window has closed.
    // Pinned, the library stays mapped until the process ends; on Windows that costs nothing.
    HMODULE module = ::LoadLibraryW(L"xinput1_4.dll");
    if (module != nullptr) {
        HMODULE pinned = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                             reinterpret_cast<LPCWSTR>(module), &pinned);
    }
}

}  // namespace velmora
