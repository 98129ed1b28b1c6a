// Replays inputs through a fuzz target's LLVMFuzzerTestOneInput, once each: the ordinary build's
// regression run of the committed corpus. Arguments are files or folders (read recursively).

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
// Declared weak, so a target without an initialiser links and the symbol is null, which is why it
// is tested before the call.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv) __attribute__ ((weak));

int main (int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    juce::Array<juce::File> inputs;

    for (int i = 1; i < argc; ++i)
    {
        // Relative arguments are resolved against the working directory.
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));

        if (path.isDirectory())
            inputs.addArray (path.findChildFiles (juce::File::findFiles, true));
        else if (path.existsAsFile())
            inputs.add (path);
        else
        {
            std::fprintf (stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }

    // Sorting makes the replay order independent of directory listing order.
    std::sort (inputs.begin(), inputs.end());

    for (const auto& file : inputs)
    {
        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes))
        {
            std::fprintf (stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 2;
        }

        // The name is printed before the run, so a crash is attributed to the last file shown.
        std::fprintf (stderr, "%s\n", file.getFullPathName().toRawUTF8());
        // The target's return value is ignored; only crashes and failed checks count.
        LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
    }

    std::printf ("%d inputs replayed\n", inputs.size());
    // Exits with 1 when nothing was replayed, so an empty corpus does not pass.
    return inputs.isEmpty() ? 1 : 0;
}
