#pragma once

#include "presets/Preset.h"

#include <functional>
#include <mutex>
#include <vector>

namespace Varo
{
/** The processor's preset list, the working preset that the editor creates and edits, and the
    user preset files.

    Presets are handed out as immutable snapshots: an edit of the working preset publishes a new
    copy, and a preset removed from the list lives on in whoever still holds it. Every member may be
    called from any thread except the audio thread (the locks here are ordinary mutexes); the host's
    state-restore thread may look presets up while the message thread edits or saves.
*/
class PresetManager
{
public:
    PresetManager() = default;
    ~PresetManager() = default;

    //==============================================================================
    /** Appends the embedded factory presets to the list, in file-name order. */
    void loadFactoryPresets();

    /** The first listed preset with exactly this name, or null. */
    PresetPtr findPreset (const juce::String& name) const;

    /** The preset JSON of the first listed preset with this name, or "{}". */
    juce::String getPresetJson (const juce::String& name) const;

    /** A copy of the listed preset at index, or a default Preset outside the list. */
    Preset getPreset (int index) const;

    int getNumPresets() const;

    /** The list as it is now. */
    std::vector<PresetPtr> getPresets() const;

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

    /** Makes the working preset an edited copy of preset (" (edited)" appended once, category
        ["User"]). Does nothing for null. */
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

    /** Called after every change of the working preset, on the thread that changed it, with no lock
        held; the processor hands the new snapshot to the engine from here. */
    std::function<void (PresetPtr)> onWorkingPresetChanged;

    //==============================================================================
    /** Writes the working preset to its file in the category folder below the user preset folder.
        The new file is written completely before anything else changes; a failure changes nothing. */
    juce::Result saveWorkingPreset (const juce::String& category);

    /** The file saveWorkingPreset writes for this category; an empty path when there is no working
        preset, the category is refused or the user folder is unknown. */
    juce::File getWorkingPresetFile (const juce::String& category) const;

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

    mutable std::mutex stateLock; // guards the four members below; held only briefly
    std::mutex editLock;          // serialises changes, including a save's file work

    std::vector<PresetPtr> presets;
    PresetPtr workingPreset = std::make_shared<const Preset>();
    juce::String sourcePresetName;
    bool workingPresetExists = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
} // namespace Varo
