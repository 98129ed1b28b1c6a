#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

namespace VaroHost
{
/** A path the user gave, taken literally: a relative one is made absolute from the working
    directory by putting the two together as text. Nothing is expanded ("~" is a name like any
    other) and nothing is looked up. */
std::string absolutePath (const std::string& path);

/** The path as text for a message or for JUCE (absolute: JUCE expands nothing in it). */
juce::String pathText (const std::string& path);

/** Empty when a file may be written at target: nothing is there yet, or a regular file is (it is
    replaced as a whole) in an existing folder. Otherwise why not: a folder, a device, a FIFO, a
    socket or a symbolic link there is never written through nor replaced; a missing folder or a
    name the file system cannot hold is named. */
juce::String outputTargetProblem (const std::string& target);

/** A file written whole or not at all. Its bytes go to a temporary file in the target's folder,
    made for this write alone (a unique short name, created exclusively: whatever already sits at a
    name is never opened, replaced or removed; it is simply not that name); finish() flushes it to
    the disk, checks it and only then renames it over the target. On any failure, and when the
    object goes before finish() succeeds, the temporary is removed (not synced: nothing of it is
    wanted) and an older file at the target stays as it was. Nothing else is ever removed. */
class OutputFile
{
public:
    /** Gives candidate names for the temporary file (a name, no folder), one per call. By default
        ".vh-" and six random letters and digits: as short as that, it fits wherever the target's
        name fits. */
    using NameSource = std::function<std::string()>;

    /** Checks the target (outputTargetProblem) and creates the temporary (mode as any new file:
        0666 less the umask). Null, with an error text naming the target, when it cannot. */
    static std::unique_ptr<OutputFile> create (const std::string& target, juce::String& error, NameSource names = {});

    ~OutputFile();

    /** Writes at the current position, every byte or an error (the system's reason). */
    bool write (const void* data, size_t numBytes, juce::String& error);

    /** Moves the position (a file format that rewrites its header at the end). */
    bool seek (juce::int64 position, juce::String& error);

    /** Flushes to the disk, checks that the file holds every byte written, closes it (its result
        checked), looks at the target again (it may have changed meanwhile) and renames the
        temporary over it. */
    bool finish (juce::String& error);

    const std::string& getTarget() const noexcept { return target; }

    /** The temporary's path as the C library takes it: a signal handler removes it with this,
        without allocating. Stays valid while the object lives. */
    const char* getTemporaryPath() const noexcept { return temporary.c_str(); }

private:
    OutputFile (std::string target, std::string temporary, int fd);
    bool fail (const juce::String& what, int error, juce::String& message);
    void discard();

    const std::string target, temporary;
    int fd = -1;
    juce::int64 position = 0, size = 0;
    bool finished = false;
};
} // namespace VaroHost
