/*
 * Sets up a fuzz process once: a fresh temporary folder becomes the config and data home, the
 * crash service address is emptied and JUCE's GUI side is started, and the folder is removed at
 * normal exit. fail reports a broken property and aborts; dispatchPendingMessages drains the
 * message queue; splitAtNul cuts an input into texts.
 */
#include "fuzz/FuzzSupport.h"

#include "platform/Utf8.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace juce::detail
{
// Declared here from JUCE's internals; dispatchPendingMessages calls it with true until it answers
// false.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace VaroFuzz
{
namespace
{
    juce::File& sandboxFolder()
    {
        // Empty until initialise sets it.
        static juce::File folder;
        return folder;
    }
} // namespace

void fail (const char* file, int line, const char* condition, const juce::String& detail)
{
    std::fprintf (stderr, "\n==== fuzz property failed at %s:%d: %s\n     %s\n", file, line, condition, detail.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

void initialise()
{
    static std::once_flag once;
    std::call_once (once, []
    {
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/varo-fuzz-XXXXXX";
        const char* made = mkdtemp (pattern);

        if (made == nullptr)
        {
            std::perror ("mkdtemp");
            std::abort();
        }

        sandboxFolder() = juce::File (juce::String (made));
        const auto config = sandboxFolder().getChildFile ("config");
        config.createDirectory();

        setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
        // The desktop's trash (a user preset deleted from the page goes there) inside the sandbox too.
        setenv ("XDG_DATA_HOME", sandboxFolder().getChildFile ("data").getFullPathName().toRawUTF8(), 1);
        setenv ("VARO_CRASH_REPORT_URL", "", 1);

        // Never destroyed (targets keep objects in statics that outlive any scope here), but held, so
        // that the leak check does not count it.
        static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (juceInitialiser);

        // atexit handlers do not run after abort, so a failing input leaves its sandbox behind.
        std::atexit ([] { sandboxFolder().deleteRecursively(); });
    });
}

juce::File sandbox()
{
    return sandboxFolder();
}

void dispatchPendingMessages()
{
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

juce::StringArray splitAtNul (const uint8_t* data, size_t size, int count, bool& allValidUtf8)
{
    juce::StringArray pieces;
    allValidUtf8 = true;
    size_t start = 0;

    for (int i = 0; i < count; ++i)
    {
        size_t end = start;

        while (end < size && data[end] != 0)
            ++end;

        // A piece past the input's end is empty: "ab\0c" with count 3 gives "ab", "c" and "".
        const auto length = start < size ? end - start : 0;
        const auto text = Varo::Platform::stringFromUtf8 (data + std::min (start, size), length);

        if (! text.has_value())
            allValidUtf8 = false;

        // Invalid UTF-8 becomes an empty piece and clears allValidUtf8.
        pieces.add (text.value_or (juce::String()));
        start = std::min (size, end + 1);
    }

    return pieces;
}
} // namespace VaroFuzz
