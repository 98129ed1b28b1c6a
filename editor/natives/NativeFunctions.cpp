#include "editor/NativeFunctions.h"

#include "editor/natives/NativeGroups.h"

namespace Varo
{
namespace Natives
{
    juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* object = new juce::DynamicObject();

        for (const auto& [key, value] : properties)
            object->setProperty (key, value);

        return juce::var (object);
    }

    // The page's error texts are written exactly so (a space after the colon), not by the JSON writer.
    juce::String errorText (const juce::String& message)
    {
        return "{\"error\": \"" + message + "\"}";
    }
} // namespace Natives

const std::vector<NativeFunction>& nativeFunctions()
{
    static const std::vector<NativeFunction> table = []
    {
        std::vector<NativeFunction> all;
        auto append = [&all] (std::vector<NativeFunction> part) { all.insert (all.end(), part.begin(), part.end()); };

        append (Natives::generalNatives());
        all.push_back (Natives::modulatorListingNative());
        append (Natives::lfoAndFollowerNatives());
        append (Natives::sequencerAndMsegNatives());
        all.push_back (Natives::scriptErrorNative());
        append (Natives::editNatives());

        // Beyond the Parts' natives, after them: the page's management of the user's preset files
        // and the undo of a modulator's removal.
        append (Natives::userPresetNatives());
        all.push_back (Natives::undoModulatorRemovalNative());
        return all;
    }();

    return table;
}
} // namespace Varo
