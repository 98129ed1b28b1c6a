// "getModulators": every modulator's settings in one array, LFOs first, then envelope followers,
// step sequencers and multi-segment envelopes, each kind in the engine's order.

#include "editor/natives/NativeGroups.h"
#include "platform/JsonInput.h"
#include "plugin/PluginProcessor.h"

namespace Varo::Natives
{
namespace
{
    const juce::Identifier idKey { "id" }, typeKey { "type" }, bipolarKey { "bipolar" };

    /** The modulation state's object for the modulator with "type" and "bipolar" after its "id". */
    juce::var listed (const juce::var& stateObject, int type)
    {
        // Keys kept from a restored state whose names this version does not know stay text.
        auto* element = new Platform::TextNamedObject();
        const juce::var result (element);
        const auto& source = *stateObject.getDynamicObject();

        element->setProperty (idKey, source.getProperty (idKey));
        element->setProperty (typeKey, type);
        element->setProperty (bipolarKey, type == 0);

        Platform::forEachMember (source, [element] (const Platform::JsonMemberName& name, const juce::var& value)
        {
            if (name.identifier == nullptr)
                element->setTextNamed (*name.text, value);
            else if (*name.identifier != idKey)
                element->setProperty (*name.identifier, value);
        });

        return result;
    }

    template <typename Config>
    void appendKind (juce::Array<juce::var>& listing, const std::vector<Config>& configs, int type)
    {
        for (const auto& config : configs)
            listing.add (listed (modulatorToVar (config), type));
    }

    void getModulators (VaroAudioProcessor& p, const NativeArguments&, NativeCompletion done)
    {
        auto& engine = p.modulationEngine;

        // One short hold of the engine's lock per kind, inside each copy; the answer is built from
        // the copies.
        juce::Array<juce::var> listing;
        appendKind (listing, engine.getLfoConfigs(), 0);
        appendKind (listing, engine.getEnvelopeFollowerConfigs(), 1);
        appendKind (listing, engine.getStepSequencerConfigs(), 2);
        appendKind (listing, engine.getMsegConfigs(), 3);
        done (listing);
    }
} // namespace

NativeFunction modulatorListingNative()
{
    return { "getModulators", getModulators };
}
} // namespace Varo::Natives
