// Mesa's EGL keeps a 1.6 KB block for the surface of every window that never
// had a GL context, reachable from its own globals. SDL unloads the library
// at exit, before AddressSanitizer's leak check, which then reports the
// block from a nameless frame that no suppression can match. Keeping the
// library loaded in the sanitized window tests leaves the block reachable.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

namespace {
const bool kEglKeptLoaded = dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NODELETE) != nullptr;
}  // namespace
#endif
