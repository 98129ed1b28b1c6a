// The natives for the user's own preset files, beyond the Parts' natives: which presets are the
// user's, renaming or moving one to another category, and moving one to the desktop's trash. A
// factory preset is never touched. They answer as "saveUserPreset" does, with an object whose
// "success" says whether it was done and whose "error" says why not.

#include "editor/natives/NativeArguments.h"
#include "editor/natives/NativeGroups.h"
#include "plugin/PluginProcessor.h"

namespace Varo::Natives
{
namespace
{
    using Args = const NativeArguments&;

    juce::var failure (const juce::String& message)
    {
        return makeObject ({ { "success", false }, { "error", message } });
    }

    juce::String shown (const juce::String& name, const juce::String& category)
    {
        return name + " (" + (category.isEmpty() ? juce::String ("no category") : category.replace ("/", " / ")) + ")";
    }

    void getUserPresets (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        done (p.presetManager.getUserPresetEntries());
    }

    /** (name, category, newName, newCategory[, replace]): the category as the list shows it, joined
        with "/"; replace true once the user has agreed to replace another preset. */
    void renameUserPreset (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto name = in.textOnly (0);
        const auto category = in.textOnly (1);
        const auto newName = in.textOnly (2);
        const auto newCategory = in.textOnly (3);

        if (! (name && category && newName && newCategory))
        {
            done (failure ("Name, category, new name and new category required"));
            return;
        }

        const auto replaceConfirmed = args.size() > 4 && args.getReference (4).isBool() && (bool) args.getReference (4);
        juce::String replaces;
        const auto result = p.presetManager.renameUserPreset (*name, *category, *newName, *newCategory, replaceConfirmed, replaces);

        if (result.failed())
        {
            auto answer = failure (result.getErrorMessage());

            // Nothing was done: the page asks the user and calls again.
            if (replaces.isNotEmpty())
                answer.getDynamicObject()->setProperty ("replaces", replaces);

            done (answer);
            return;
        }

        const auto renamedTo = newName->trim();

        // What plays keeps playing, under its new name.
        if (renamedTo != *name)
            p.followRenamedPreset (*name, renamedTo);
        else
            p.refreshSelectedPreset();

        p.addBackendLog ("Renamed user preset: " + shown (*name, *category) + " to " + shown (renamedTo, *newCategory));
        done (makeObject ({ { "success", true }, { "name", renamedTo } }));
    }

    /** (name, category): the category as the list shows it, joined with "/". */
    void deleteUserPreset (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto name = in.textOnly (0);
        const auto category = in.textOnly (1);

        if (! (name && category))
        {
            done (failure ("Name and category required"));
            return;
        }

        if (const auto result = p.presetManager.deleteUserPreset (*name, *category); result.failed())
        {
            done (failure (result.getErrorMessage()));
            return;
        }

        p.addBackendLog ("Moved user preset to the trash: " + shown (*name, *category));
        done (makeObject ({ { "success", true } }));
    }
} // namespace

std::vector<NativeFunction> userPresetNatives()
{
    return {
        { "getUserPresets", getUserPresets },
        { "renameUserPreset", renameUserPreset },
        { "deleteUserPreset", deleteUserPreset },
    };
}
} // namespace Varo::Natives
