// The LFO and envelope-follower natives. Every engine operation takes the engine's lock itself and
// holds it only to swap in what it built; no native holds it while calling one.

#include "editor/natives/NativeArguments.h"
#include "editor/natives/NativeGroups.h"
#include "plugin/PluginProcessor.h"

namespace Varo::Natives
{
namespace
{
    using Args = const NativeArguments&;

    //==============================================================================
    void addModulator (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        // Takes no arguments. The engine picks the new LFO's id, which is logged and returned as
        // the answer; the page uses that id for every later call on this modulator.
        const auto id = p.modulationEngine.createLfo();
        p.addBackendLog ("Added modulator with id: " + juce::String (id));
        done (id);
    }

    // The removal goes through removeModulatorAsStep, so removing an existing modulator becomes
    // one undoable step of the shared history. With no modulator under the id, it only deletes.
    // The log line and the true answer come in both cases.
    void removeModulator (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);

        // All reads come first and the check after. refuseCall answers with the refusal and
        // returns true when no argument came or the id could not be read as an integer; then
        // nothing is removed.
        if (refuseCall (in, 1, done))
            return;

        removeModulatorAsStep (p, ModulationEngine::Kind::lfo, id);
        p.addBackendLog ("Removed modulator with id: " + juce::String (id));
        done (true);
    }

    void setModulatorConfig (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto rate = in.number (1);
        const auto rateMode = in.integer (2);
        const auto syncedNoteValue = in.integer (3);
        const auto barCount = in.integer (4);
        const auto transportSync = in.toggle (5);
        const auto phaseOffset = in.number (6);
        const auto waveform = in.integer (7);
        const auto enabled = in.toggle (8);

        // All nine arguments are needed. The two toggles never cause a refusal. An unreadable id,
        // number or integer refuses the whole call, and the engine is left untouched.
        if (refuseCall (in, 9, done))
            return;

        p.modulationEngine.setLfoConfig (id, rate, rateMode, syncedNoteValue, barCount, transportSync, phaseOffset, waveform, enabled);
        done (true);
    }

    void addModulatorTarget (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.text (1);
        // The depth falls back to 0.5 and only two arguments are needed, so addModulatorTarget(3,
        // "gain") attaches at half depth. A depth that is given but unreadable still refuses the
        // call.
        const auto depth = in.number (2, 0.5f);

        if (refuseCall (in, 2, done))
            return;

        p.modulationEngine.attachLfoTarget (id, target.toStdString(), depth);
        p.addBackendLog ("Added target " + target + " to modulator " + juce::String (id));
        done (true);
    }

    void removeModulatorTarget (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.text (1);

        if (refuseCall (in, 2, done))
            return;

        p.modulationEngine.detachLfoTarget (id, target.toStdString());
        p.addBackendLog ("Removed target " + target + " from modulator " + juce::String (id));
        done (true);
    }

    void setModulatorTargetDepth (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        // The target is read with targetId and passed to the engine as it is. The add and remove
        // calls instead read text and convert it with toStdString.
        const auto target = in.targetId (1);
        const auto depth = in.number (2);

        if (refuseCall (in, 3, done))
            return;

        p.modulationEngine.setLfoTargetDepth (id, target, depth);
        done (true);
    }

    void getModulatorLfoValue (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);

        // A refusal answers with an empty value rather than the default refusal, so the page gets
        // no object with value and phase.
        if (refuseCall (in, 1, done, {}))
            return;

        const auto reading = p.modulationEngine.getLfoValue (id);
        done (makeObject ({ { "value", (double) reading.value }, { "phase", (double) reading.phase } }));
    }

    void hasModulatorsFor (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        auto target = in.text (0, "morph");

        // There is no refusal here. A missing argument falls back to "morph". An unreadable one,
        // for which text also returns the fallback, is set to "morph" again, so a malformed string
        // asks about morph.
        if (! in.ok())
            target = "morph"; // answered as without an argument

        done (p.modulationEngine.isTargetModulated (target.toStdString()));
    }

    void getModulationOffsets (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        auto& engine = p.modulationEngine;

        // The flag is read anew for each key, as the page may catch a change between them.
        auto offset = [&p] (const std::atomic<float>& sum) { return p.modulationSuspended.load() ? 0.0 : (double) sum.load(); };

        // Each key is the engine's current sum for that control, or 0 while modulationSuspended is
        // set. A suspended engine therefore answers all four keys as 0, unless the flag clears
        // between the reads.
        done (makeObject ({ { "morph", offset (engine.morphOffset) },
                            { "gain", offset (engine.gainOffset) },
                            { "q", offset (engine.qOffset) },
                            { "drive", offset (engine.driveOffset) } }));
    }

    //==============================================================================
    void addEnvelopeFollower (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        // As with addModulator, no argument is read, and the engine's new id is logged and
        // answered.
        const auto id = p.modulationEngine.createEnvelopeFollower();
        p.addBackendLog ("Added envelope follower with id: " + juce::String (id));
        done (id);
    }

    void removeEnvelopeFollower (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);

        if (refuseCall (in, 1, done))
            return;

        // This takes the same path as removeModulator under the envelope-follower kind, so the
        // same history code undoes and redoes this removal.
        removeModulatorAsStep (p, ModulationEngine::Kind::envelopeFollower, id);
        p.addBackendLog ("Removed envelope follower with id: " + juce::String (id));
        done (true);
    }

    void setEnvelopeFollowerConfig (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto attackMs = in.number (1);
        const auto releaseMs = in.number (2);
        const auto sensitivity = in.number (3);
        const auto detectionMode = in.integer (4);
        const auto enabled = in.toggle (5);
        const auto audioSource = in.integer (6, 0);
        const auto filterEnabled = in.toggle (7, false);
        const auto filterType = in.integer (8, 0);
        const auto filterFrequency = in.number (9, 100.0f);

        // Only the first six arguments are needed; the source and filter ones have their own
        // fallbacks. Six arguments alone configure source 0 with the filter off, filter type 0 and
        // frequency 100.
        if (refuseCall (in, 6, done))
            return;

        p.modulationEngine.configureEnvelopeFollower (id, attackMs, releaseMs, sensitivity, detectionMode, enabled,
                                                      audioSource, filterEnabled, filterType, filterFrequency);
        done (true);
    }

    void addEnvelopeFollowerTarget (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.text (1);
        const auto depth = in.number (2);

        // Unlike an LFO target, a follower target has no default depth, so all three arguments
        // must come and be readable.
        if (refuseCall (in, 3, done))
            return;

        p.modulationEngine.attachEnvelopeFollowerTarget (id, target.toStdString(), depth);
        p.addBackendLog ("Added envelope follower target: " + target + " to id: " + juce::String (id));
        done (true);
    }

    void removeEnvelopeFollowerTarget (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.text (1);

        if (refuseCall (in, 2, done))
            return;

        p.modulationEngine.detachEnvelopeFollowerTarget (id, target.toStdString());
        p.addBackendLog ("Removed envelope follower target: " + target + " from id: " + juce::String (id));
        done (true);
    }

    void setEnvelopeFollowerTargetDepth (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.targetId (1);
        const auto depth = in.number (2);

        if (refuseCall (in, 3, done))
            return;

        p.modulationEngine.setEnvelopeFollowerTargetDepth (id, target, depth);
        done (true);
    }

    void getEnvelopeFollowerValue (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);

        // As for the LFO reading, a refusal answers with an empty value instead of an object with
        // value and envelope.
        if (refuseCall (in, 1, done, {}))
            return;

        const auto reading = p.modulationEngine.getEnvelopeFollowerValue (id);
        done (makeObject ({ { "value", (double) reading.value }, { "envelope", (double) reading.envelope } }));
    }

    void getSidechainStatus (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        // The sidechain is taken as the second input bus. It counts as connected only when that
        // bus exists and its current layout has at least one channel, so a processor with one
        // input bus answers false.
        const auto* sidechain = p.getBusCount (true) > 1 ? p.getBus (true, 1) : nullptr;
        const auto connected = sidechain != nullptr && sidechain->getCurrentLayout().size() > 0;
        done (makeObject ({ { "connected", connected } }));
    }
} // namespace

// Maps each name the page calls to its handler. Every handler here calls its completion exactly
// once on each path, with either the answer or a refusal.
std::vector<NativeFunction> lfoAndFollowerNatives()
{
    return {
        { "addModulator", addModulator },
        { "removeModulator", removeModulator },
        { "setModulatorConfig", setModulatorConfig },
        { "addModulatorTarget", addModulatorTarget },
        { "removeModulatorTarget", removeModulatorTarget },
        { "setModulatorTargetDepth", setModulatorTargetDepth },
        { "getModulatorLfoValue", getModulatorLfoValue },
        { "hasModulatorsFor", hasModulatorsFor },
        { "getModulationOffsets", getModulationOffsets },
        { "addEnvelopeFollower", addEnvelopeFollower },
        { "removeEnvelopeFollower", removeEnvelopeFollower },
        { "setEnvelopeFollowerConfig", setEnvelopeFollowerConfig },
        { "addEnvelopeFollowerTarget", addEnvelopeFollowerTarget },
        { "removeEnvelopeFollowerTarget", removeEnvelopeFollowerTarget },
        { "setEnvelopeFollowerTargetDepth", setEnvelopeFollowerTargetDepth },
        { "getEnvelopeFollowerValue", getEnvelopeFollowerValue },
        { "getSidechainStatus", getSidechainStatus },
    };
}
} // namespace Varo::Natives
