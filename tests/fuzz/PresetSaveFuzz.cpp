// Saving the working preset under an arbitrary name, category and earlier name (the page's
// arguments): whatever they are, nothing outside the user preset folder is created, changed or
// deleted, a failed save changes nothing at all, and no temporary file is left behind. A successful
// save leaves the preset's file where getWorkingPresetFile says, holding the preset under its name
// without the blanks around it (a name of blanks is never saved); the only file it may delete is the
// preset file of the earlier name in the same category folder.
//
// Input: name, category and earlier name, separated by NUL bytes (UTF-8, as the page sends them).

#include "fuzz/FuzzSupport.h"

#include "platform/UserFolders.h"
#include "presets/PresetJson.h"
#include "presets/PresetManager.h"

#include <map>

namespace
{
struct Entry
{
    bool isFolder = false;
    std::string content;

    bool operator== (const Entry& other) const { return isFolder == other.isFolder && content == other.content; }
};

using Snapshot = std::map<juce::String, Entry>;

/** Everything below the sandbox: folders, files and their bytes (links are never followed). */
Snapshot snapshot (const juce::File& root)
{
    Snapshot s;

    // Hidden files too: a save writes through a hidden temporary file.
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        s[entry.getFile().getFullPathName()] = { entry.isDirectory(), {} };

    for (auto& [path, entry] : s)
    {
        if (! entry.isFolder)
        {
            juce::MemoryBlock bytes;
            juce::File (path).loadFileAsData (bytes);
            if (! bytes.isEmpty())
                entry.content.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }
    }

    return s;
}

bool insideOrEqual (const juce::String& path, const juce::File& folder)
{
    return path == folder.getFullPathName() || Varo::Platform::isStrictlyInside (juce::File (path), folder);
}

struct Fixture
{
    juce::File root = VaroFuzz::sandbox();
    juce::File userPresets = Varo::PresetManager::getUserPresetsDirectory();

    Fixture()
    {
        VARO_FUZZ_CHECK (Varo::Platform::isStrictlyInside (userPresets, root), userPresets.getFullPathName());
        root.getChildFile ("outside.txt").replaceWithText ("outside");
        root.getChildFile ("config/settings.txt").replaceWithText ("settings");
        root.getChildFile ("config/Varo/crash_report.json").replaceWithText ("{}");
        reset();
    }

    /** The user preset folder as a user has it: a category folder with one preset, a loose file. */
    void reset()
    {
        userPresets.deleteRecursively();
        userPresets.getChildFile ("User").createDirectory();

        Varo::Preset keep;
        keep.name = "Keep";
        keep.numPoints = 1;
        keep.states.add (juce::Array<Varo::EqPoint> { { 100.0f, 1.0f, 3.0f, 0.0f, 0 } });
        keep.states.add (juce::Array<Varo::EqPoint> { { 200.0f, 1.0f, -3.0f, 0.0f, 0 } });
        userPresets.getChildFile ("User/Keep.json").replaceWithText (Varo::presetToJson (keep));
        userPresets.getChildFile ("notes.txt").replaceWithText ("notes");
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    VaroFuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture f;

    bool valid = false;
    const auto texts = VaroFuzz::splitAtNul (data, size, 3, valid);

    if (! valid)
        return -1;

    const auto& name = texts[0];
    const auto& category = texts[1];
    const auto& earlierName = texts[2];

    Varo::PresetManager manager;
    manager.createWorkingPreset (earlierName, 3);
    manager.renameWorkingPreset (name);

    const auto before = snapshot (f.root);
    const auto expectedFile = manager.getWorkingPresetFile (category);
    const auto result = manager.saveWorkingPreset (category);
    const auto after = snapshot (f.root);

    const auto detail = "name \"" + name + "\", category \"" + category + "\", earlier name \"" + earlierName + "\": "
                        + (result.wasOk() ? juce::String ("saved") : result.getErrorMessage());

    for (const auto& [path, entry] : after)
        VARO_FUZZ_CHECK (! juce::File (path).getFileName().startsWith (".varo-save-"), detail + ": left " + path);

    if (result.failed())
    {
        VARO_FUZZ_CHECK (after == before, detail + ": a failed save changed files");
    }
    else
    {
        VARO_FUZZ_CHECK (Varo::Platform::isStrictlyInside (expectedFile, f.userPresets), detail + ": " + expectedFile.getFullPathName());
        const auto written = Varo::readPresetFile (expectedFile);
        VARO_FUZZ_CHECK (name.trim().isNotEmpty(), detail + ": a name of blanks was saved");
        VARO_FUZZ_CHECK (written.has_value() && written->name == name.trim(), detail + ": the file does not hold the preset");

        for (const auto& [path, entry] : after)
        {
            const auto old = before.find (path);

            if (old == before.end() || ! (old->second == entry))
                VARO_FUZZ_CHECK (insideOrEqual (path, f.userPresets), detail + ": changed " + path);
        }

        for (const auto& [path, entry] : before)
        {
            if (after.count (path) != 0)
                continue;

            VARO_FUZZ_CHECK (juce::File (path).getParentDirectory() == expectedFile.getParentDirectory()
                                 && ! entry.isFolder,
                             detail + ": deleted " + path);

            const auto deleted = Varo::parsePresetJson (entry.content.data(), entry.content.size());
            VARO_FUZZ_CHECK (deleted.has_value() && deleted->name == earlierName, detail + ": deleted " + path);
        }
    }

    if (before != after)
        f.reset();

    return 0;
}
