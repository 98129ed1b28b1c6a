// The environment the plug-in reads when a host creates it: $XDG_CONFIG_HOME, $HOME and the crash
// service address $VARO_CRASH_REPORT_URL, with arbitrary bytes. The per-user folder is absolute, is
// not the filesystem root and has no "." or ".." piece, or is unknown; the user preset folder and
// the report file lie inside it; the service address is off, https, or http to this machine.
//
// Input: the three values separated by NUL bytes; a missing value is unset.

#include "fuzz/FuzzSupport.h"

#include "crash/CrashReporter.h"
#include "platform/UserFolders.h"
#include "presets/PresetManager.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
/** As curl reads the address: the authority after "http://" (extra slashes skipped) up to the next
    "/", without user information, names this machine, with or without a port. */
bool isPlainHttpToThisMachine (const juce::String& address)
{
    if (! address.startsWith ("http://"))
        return false;

    auto rest = address.substring (7);

    while (rest.startsWithChar ('/'))
        rest = rest.substring (1);

    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false);

    if (authority.containsAnyOf ("@\\%"))
        return false;

    const auto colon = authority.lastIndexOfChar (':');
    const auto host = colon < 0 ? authority : authority.substring (0, colon);
    const auto port = colon < 0 ? juce::String() : authority.substring (colon + 1);
    return (host == "127.0.0.1" || host.equalsIgnoreCase ("localhost")) && port.containsOnly ("0123456789");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    VaroFuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // putenv with buffers of our own: setenv keeps every value it ever replaced, and the process
    // would grow without end.
    const char* names[] = { "XDG_CONFIG_HOME", "HOME", "VARO_CRASH_REPORT_URL" };
    static std::array<std::array<char, 16384>, 3> buffers {};
    size_t start = 0;

    for (size_t v = 0; v < 3; ++v)
    {
        if (start >= size)
        {
            unsetenv (names[v]);
            continue;
        }

        size_t end = start;
        while (end < size && data[end] != 0)
            ++end;

        const std::string entry = std::string (names[v]) + "=" + std::string (reinterpret_cast<const char*> (data) + start, end - start);
        auto& buffer = buffers[v];
        const auto length = std::min (entry.size(), buffer.size() - 1);
        std::memcpy (buffer.data(), entry.data(), length);
        buffer[length] = 0;
        putenv (buffer.data());
        start = end + 1;
    }

    const auto folder = Varo::Platform::roamingAppDataDirectory();
    const auto presets = Varo::PresetManager::getUserPresetsDirectory();
    const auto report = Varo::CrashReporter::getCrashReportFile();

    if (folder.has_value())
    {
        const auto path = folder->getFullPathName();
        VARO_FUZZ_CHECK (path.startsWithChar ('/') && ! folder->isRoot(), path);

        for (const auto& piece : juce::StringArray::fromTokens (path, "/", {}))
            VARO_FUZZ_CHECK (piece != "." && piece != "..", path);

        VARO_FUZZ_CHECK (Varo::Platform::isStrictlyInside (presets, *folder), presets.getFullPathName());
        VARO_FUZZ_CHECK (Varo::Platform::isStrictlyInside (report, *folder), report.getFullPathName());
    }
    else
    {
        VARO_FUZZ_CHECK (presets == juce::File() && report == juce::File());
    }

    const auto address = Varo::CrashReporter::defaultSettings().serverBaseUrl;
    VARO_FUZZ_CHECK (address.isEmpty() || address.startsWith ("https://") || isPlainHttpToThisMachine (address), address);
    return 0;
}
