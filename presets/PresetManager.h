#pragma once

#include "presets/Preset.h"
#include "presets/UserPresetFiles.h"

#include <functional>
#include <mutex>
#include <vector>

namespace Varo
{
/** The processor's preset list, the working preset that the editor creates and edits, and the
    user preset files.

    The list holds the factory presets, then the presets read from the user preset folder (at
    construction and on rescanUserPresets); a save adds its preset to the list, or replaces the
    entry read from the same file.

    Presets are handed out as immutable snapshots: an edit of the working preset publishes a new
    copy, and a preset removed from the list lives on in whoever still holds it. Every member may be
    called from any thread except the audio thread (the locks here are ordinary mutexes); the host's
    state-restore thread may look presets up while the message thread edits or saves.
*/
class PresetManager
{
public:
    /** Reads the user preset folder into the list. */
    PresetManager();
    ~PresetManager() = default;

    //==============================================================================
    /** Puts the embedded factory presets, in file-name order, before the user presets. The owner
        calls it once it is fully built: log lines held back until then are sent now. */
    void loadFactoryPresets();

    /** Reads the user preset folder again: the user presets in the list are replaced by what the
        folder holds now; the factory presets stay as they are. Skipped files are logged. */
    void rescanUserPresets();

    /** Where the manager's own log lines go (one per user preset file it skipped). Lines written
        before loadFactoryPresets has run are held until then, as the owner may still be under
        construction; so are lines written while no sink is set. */
    void setLogSink (std::function<void (const juce::String&)> sink);

    /** Sets a log sink for its lifetime. */
    struct LogRoute
    {
        LogRoute (PresetManager& managerIn, std::function<void (const juce::String&)> sink) : manager (managerIn)
        {
            manager.setLogSink (std::move (sink));
        }

        ~LogRoute() { manager.setLogSink ({}); }

        PresetManager& manager;
        JUCE_DECLARE_NON_COPYABLE (LogRoute)
    };

    /** The first listed preset with exactly this name, or null. */
    PresetPtr findPreset (const juce::String& name) const;

    /** The preset JSON of the first listed preset with this name, or "{}". */
    juce::String getPresetJson (const juce::String& name) const;

    /** A copy of the listed preset at index, or a default Preset outside the list. */
    Preset getPreset (int index) const;

    int getNumPresets() const;

    /** The list as it is now. */
    std::vector<PresetPtr> getPresets() const;

    /** The file each listed preset was read from or saved to, in list order (empty for factory presets). */
    std::vector<juce::File> getPresetFiles() const;

    /** One {"name", "categoryPath"} object per listed preset, in list order. */
    juce::var getPresetEntries() const;

    //==============================================================================
    bool hasWorkingPreset() const;

    /** The working preset as an immutable snapshot; null when there is none. */
    PresetPtr getWorkingPreset() const;

    /** The name the working preset was copied from, created with or last saved under. */
    juce::String getSourcePresetName() const;

    /** The editor's working-preset text, or "null" when there is no working preset. */
    juce::String getWorkingPresetJson() const;

    /** {"name", "numPoints", "states"} of the working preset, or void when there is none. */
    juce::var getEditedPresetObject() const;

    /** A new working preset: category ["User"], two equal states of numPoints points from 50 Hz to
        12 kHz, evenly spaced on a log scale. The modulation it held stays. */
    void createWorkingPreset (const juce::String& name, int numPoints);

    /** Makes the working preset an edited copy of preset (" (edited)" appended once). The copy of
        a user preset (one read from or saved to a file) keeps that preset's category; any other
        starts in ["User"]. Does nothing for null. */
    void enterEditFrom (const Preset* preset);

    /** enterEditFrom the first listed preset of this name; false (nothing changed) when none has it. */
    bool enterEditFromListed (const juce::String& name);

    /** Overwrites one point of the working preset; false when there is none or an index is outside. */
    bool updatePoint (int stateIndex, int pointIndex, const EqPoint& point);

    /** Appends a state made of bands (the first state when bands is empty); answers its index, or -1
        when there is no working preset or the point count differs from numPoints. */
    int addState (const juce::Array<EqPoint>& bands);

    /** Removes a state while at least two remain; false otherwise. */
    bool removeState (int index);

    /** Moves state from to index to (of the list without it); true also when from equals to. */
    bool moveState (int from, int to);

    /** Renames the working preset; false when there is none. */
    bool renameWorkingPreset (const juce::String& name);

    /** Replaces the working preset's modulation (stored also when there is no working preset). */
    void setWorkingPresetModulation (const juce::var& modulation);

    /** Drops the working preset: no working preset, an empty Preset, no source name. */
    void clearWorkingPreset();

    /** Counts working presets: every create, edit and drop starts a new one. An undo step of an
        edit belongs to the working preset it was made on. */
    int getWorkingPresetSession() const;

    /** Puts back an earlier snapshot of the working preset (an undo or redo step); false, with
        nothing changed, when the working preset of that session is gone. */
    bool restoreWorkingPreset (int session, PresetPtr snapshot);

    /** Called after every change of the working preset, on the thread that changed it, with no lock
        held; the processor hands the new snapshot to the engine from here. */
    std::function<void (PresetPtr)> onWorkingPresetChanged;

    //==============================================================================
    /** Writes the working preset to its file in the category folder below the user preset folder.
        The new file is written completely before anything else changes; a failure changes nothing.
        After the write the saved preset is in the list: in place of the entry read from the same
        file, else at the end.

        A save never loses a preset the user did not choose to replace. The edited copy of a listed
        preset saved under another name is a new preset beside it. Once saved, the working preset
        owns the file it was saved to: saved again under another name (or category), it replaces
        that file (deleted only when it still holds the preset saved there) and its list entry.
        A save onto the file of any other preset fails, changing nothing, unless replaceOther is
        set (the user confirmed it): see presetReplacedBySave. */
    juce::Result saveWorkingPreset (const juce::String& category, bool replaceOther = false);

    /** The name of the other preset whose file saveWorkingPreset would replace for this category
        (the name the file holds, else its file name); empty when the save replaces nothing but the
        working preset's own file. */
    juce::String presetReplacedBySave (const juce::String& category) const;

    /** The message of a save refused because it would replace another preset's file. */
    static juce::String replaceRefusal (const juce::String& otherName);

    /** The file saveWorkingPreset writes for this category; an empty path when there is no working
        preset, the category is refused or the user folder is unknown. */
    juce::File getWorkingPresetFile (const juce::String& category) const;

    //==============================================================================
    // The user's own preset files, as the page manages them (never a factory preset). A user preset
    // is named by its name and its category as the list shows them (the category path joined by "/").

    /** One {"name", "categoryPath"} object per listed user preset, in list order. */
    juce::var getUserPresetEntries() const;

    /** Renames a user preset and/or moves it to another category (a folder path as saveWorkingPreset
        takes it). The file keeps its content byte for byte but for the preset's name and category
        path; the new file is written completely before the old one is removed (and the old one only
        while it still holds this preset). The new name is trimmed; a name of blanks only, a factory
        preset's name and a category that leads outside the user preset folder are refused as a save
        refuses them. Another preset's file is replaced only when replaceOther is set: otherwise the
        call fails, changing nothing, with replaces set to that preset's name. The list follows at
        once, the preset at its place in list order. */
    juce::Result renameUserPreset (const juce::String& name, const juce::String& category, const juce::String& newName,
                                   const juce::String& newCategory, bool replaceOther, juce::String& replaces);

    /** Moves a user preset's file to the desktop's trash (Platform::moveToTrash) and takes it off the
        list; the file is left where it is when it no longer holds this preset or cannot be moved. */
    juce::Result deleteUserPreset (const juce::String& name, const juce::String& category);

    /** How many listed presets were renamed so far. */
    int getRenameCount() const;

    /** The name a preset known by this name has now, following the renames made since the count
        `since` (a step of the undo history names the preset it loads as it was then). */
    juce::String nameAfterRenames (const juce::String& name, int since) const;

    /** "Varo/User Presets" in the roaming application-data folder (not created); an empty path when
        the per-user folder cannot be determined. */
    static juce::File getUserPresetsDirectory();

    /** Creates the user preset folder when it is missing; false when it cannot be determined or made. */
    static bool createUserPresetsDirectory();

    /** The preset name with space / \ : * ? " < > | replaced by "-". */
    static juce::String sanitizePresetFileName (const juce::String& name);

private:
    /** Applies change to a copy of the working preset and publishes the copy when change answers
        true; false when there is no working preset or change answered false. */
    bool changeWorkingPreset (const std::function<bool (Preset&)>& change);
    void notifyWorkingPresetChanged();
    void log (const juce::StringArray& lines);

    /** A listed preset and the user preset file it came from or went to (none for factory presets). */
    struct Entry
    {
        PresetPtr preset;
        juce::File file;
    };

    static std::vector<Entry> entriesOf (UserPresetScan& scan);

    /** Where a user preset's entry goes: where a scan of the folder would list its file. The caller
        holds stateLock. */
    void insertListed (Entry entry, const juce::File& userPresets);

    /** The failure of a name a factory preset has (it would hide the user's: a name loads the first
        listed). */
    juce::Result factoryNameClash (const juce::String& name) const;

    /** The listed user preset of this name and category; presets.end() when there is none. The
        caller holds stateLock. */
    std::vector<Entry>::iterator findUserEntry (const juce::String& name, const juce::String& category);

    mutable std::mutex stateLock; // guards the seven members below; held only briefly
    std::mutex editLock;          // serialises changes, including a save's file work

    std::vector<Entry> presets;
    PresetPtr workingPreset = std::make_shared<const Preset>();
    juce::String sourcePresetName;
    bool workingPresetExists = false;
    juce::File savedFile; // the file the working preset was last saved to; none before its first save
    int workingSession = 0;
    std::vector<std::pair<juce::String, juce::String>> renames; // (old name, new name), oldest first

    std::mutex logLock; // guards the three members below
    std::function<void (const juce::String&)> logSink;
    juce::StringArray heldLog;
    bool ownerReady = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
} // namespace Varo
