#include "editor/WebKitLibraries.h"

#if defined(__linux__)
 #include <dlfcn.h>
#endif

namespace Varo
{
void keepWebKitLibrariesLoaded() noexcept
{
   #if defined(__linux__)
    // The names the framework opens, and the sonames they resolve to.
    static const char* const names[] {
        "libwebkit2gtk-4.1.so", "libwebkit2gtk-4.1.so.0",
        "libjavascriptcoregtk-4.1.so", "libjavascriptcoregtk-4.1.so.0",
        "libsoup-3.0.so", "libsoup-3.0.so.0",
        "libwebkit2gtk-4.0.so", "libwebkit2gtk-4.0.so.37",
        "libjavascriptcoregtk-4.0.so", "libjavascriptcoregtk-4.0.so.18",
        "libsoup-2.4.so", "libsoup-2.4.so.1",
        "libgtk-3.so", "libgtk-3.so.0",
        "libglib-2.0.so", "libglib-2.0.so.0",
    };

    // RTLD_NOLOAD only looks the library up; RTLD_NODELETE then keeps it for good. The handle
    // holds one more reference, which is never given back on purpose.
    for (auto* name : names)
        dlopen (name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
   #endif
}
} // namespace Varo
