#pragma once

namespace Varo
{
/** Keeps the web view's libraries loaded for the rest of the process once they are in it.
    The framework opens WebKitGTK and JavaScriptCore in the host process to probe for them, and
    JavaScriptCore starts a thread there: unloading the library under that thread, when the host
    unloads the plug-in, would crash the host. Libraries that are not loaded stay unloaded. */
void keepWebKitLibrariesLoaded() noexcept;
} // namespace Varo
