// The step-sequencer and multi-segment-envelope natives. They follow the conventions of the LFO
// natives: the argument count first, the id first, no error for an unknown id, no lock held here.

#include "editor/natives/NativeArguments.h"
#include "editor/natives/NativeGroups.h"
#include "plugin/PluginProcessor.h"

namespace Varo::Natives
{
namespace
{
    using Args = const NativeArguments&;

    //==============================================================================
    void addStepSequencer (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        // Takes no arguments; the engine hands out the new sequencer's id, which is logged and
        // sent back as the answer, so the page learns which id to pass to every other sequencer
        // native.
        const auto id = p.modulationEngine.createStepSequencer();
        p.addBackendLog ("Added step sequencer with id: " + juce::String (id));
        done (id);
    }

    void removeStepSequencer (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        // Every argument is read before refuseCall, because the reader only marks a refusal while
        // reading; a value read after the check could be refused without stopping the call.
        ArgumentReader in (args);
        const auto id = in.integer (0);

        // With no argument, or an id the reader refuses (for example 1e12, outside the int range),
        // the page gets false and nothing is removed; a plain text such as "abc" is not refused
        // and reads as id 0.
        if (refuseCall (in, 1, done))
            return;

        // Goes through removeModulatorAsStep rather than the engine directly, so the removal
        // becomes a step of the history and an undo can put the sequencer back.
        removeModulatorAsStep (p, ModulationEngine::Kind::stepSequencer, id);
        p.addBackendLog ("Removed step sequencer with id: " + juce::String (id));
        done (true);
    }

    void setStepSequencerConfig (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto stepCount = in.integer (1);
        const auto glide = in.number (2);
        const auto syncedNoteValue = in.integer (3);
        const auto transportSync = in.toggle (4);
        const auto enabled = in.toggle (5);

        // All six values must be present. If any of them is refused, for example a glide of NaN,
        // the whole configuration is dropped, rather than applying the fallback for that one
        // value.
        if (refuseCall (in, 6, done))
            return;

        p.modulationEngine.setStepSequencerConfig (id, stepCount, glide, syncedNoteValue, transportSync, enabled);
        done (true);
    }

    void setStepSequencerStepValue (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto step = in.integer (1);
        const auto value = in.number (2);

        if (refuseCall (in, 3, done))
            return;

        p.modulationEngine.setStepSequencerStepValue (id, step, value);
        done (true);
    }

    void getStepSequencerStepValue (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto step = in.integer (1);

        // Refusal answers 0.5 instead of false, so the page always gets a number back from this
        // native.
        if (refuseCall (in, 2, done, 0.5))
            return;

        // The engine's value is widened to double because a var holds numbers as double.
        done ((double) p.modulationEngine.getStepSequencerStepValue (id, step));
    }

    void addStepSequencerTarget (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        // targetId reads through text(), so a non-string target is converted rather than refused;
        // only malformed UTF-8 or a non-finite number refuses it. The id is passed on as UTF-8
        // bytes.
        const auto target = in.targetId (1);
        const auto depth = in.number (2);

        if (refuseCall (in, 3, done))
            return;

        p.modulationEngine.attachStepSequencerTarget (id, target, depth);
        done (true);
    }

    void removeStepSequencerTarget (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.targetId (1);

        if (refuseCall (in, 2, done))
            return;

        p.modulationEngine.detachStepSequencerTarget (id, target);
        done (true);
    }

    void setStepSequencerTargetDepth (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.targetId (1);
        const auto depth = in.number (2);

        if (refuseCall (in, 3, done))
            return;

        p.modulationEngine.setStepSequencerTargetDepth (id, target, depth);
        done (true);
    }

    void getStepSequencerValue (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);

        // Refusal answers an empty var instead of false, so the page gets either a reading object
        // or nothing, never a bare boolean.
        if (refuseCall (in, 1, done, {}))
            return;

        const auto reading = p.modulationEngine.getStepSequencerValue (id);
        // currentStep stays an int; the two float fields are widened to double for the var.
        done (makeObject ({ { "value", (double) reading.value },
                            { "currentStep", reading.currentStep },
                            { "stepPhase", (double) reading.stepPhase } }));
    }

    //==============================================================================
    void addMseg (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        const auto id = p.modulationEngine.createMseg();
        p.addBackendLog ("Added MSEG with id: " + juce::String (id));
        done (id);
    }

    void removeMseg (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);

        if (refuseCall (in, 1, done))
            return;

        removeModulatorAsStep (p, ModulationEngine::Kind::mseg, id);
        p.addBackendLog ("Removed MSEG with id: " + juce::String (id));
        done (true);
    }

    void setMsegConfig (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto durationMs = in.number (1);
        const auto syncedNoteValue = in.integer (2);
        const auto tempoSync = in.toggle (3);
        const auto transportSync = in.toggle (4);
        const auto loopMode = in.integer (5);
        const auto enabled = in.toggle (6);

        if (refuseCall (in, 7, done))
            return;

        p.modulationEngine.setMsegConfig (id, durationMs, syncedNoteValue, tempoSync, transportSync, loopMode, enabled);
        done (true);
    }

    /** A point object as the page sends it; a missing property reads 0, a refused one drops the point. */
    std::optional<MsegPoint> pointFromVar (const juce::var& element)
    {
        // An element that is not an object, such as a number or an array, yields no point.
        auto* object = element.getDynamicObject();

        if (object == nullptr)
            return std::nullopt;

        const auto time = toNumber (object->getProperty ("time"));
        const auto value = toNumber (object->getProperty ("value"));
        const auto curveType = toInteger (object->getProperty ("curveType"));
        const auto curveTension = toNumber (object->getProperty ("curveTension"));

        // A single refused property, for example a time of "inf" or a curveType beyond the int
        // range, drops the whole point rather than keeping it with a fallback.
        if (! time || ! value || ! curveType || ! curveTension)
            return std::nullopt;

        return MsegPoint { *time, *value, *curveType, *curveTension };
    }

    void setMsegPoints (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);

        // Two arguments are required, but only the id goes through the reader. The list itself is
        // read directly below, so its contents can drop points but never refuse the call. The
        // count check keeps getReference(1) in range.
        if (refuseCall (in, 2, done))
            return;

        // Built here, before any lock: the engine keeps at most maxMsegPoints and only swaps the
        // finished lists in under its lock.
        std::vector<MsegPoint> points;

        // When the second argument is not an array, the loop is skipped and the engine receives an
        // empty list.
        if (const auto* elements = args.getReference (1).getArray())
        {
            // The reservation is capped so that a huge array from the page cannot make this
            // allocate more than maxMsegPoints entries.
            points.reserve ((size_t) juce::jmin (elements->size(), maxMsegPoints));

            for (const auto& element : *elements)
            {
                // The cap counts accepted points, not array elements. Dropped elements do not use
                // up room, so with a cap of 4 and elements [bad, p1, p2, p3, p4, p5], points p1 to
                // p4 are kept and p5 is ignored.
                if (points.size() >= (size_t) maxMsegPoints)
                    break;

                if (const auto point = pointFromVar (element))
                    points.push_back (*point);
            }
        }

        // The finished list is moved in, so the engine takes it without a copy.
        p.modulationEngine.setMsegPoints (id, std::move (points));
        done (true);
    }

    void addMsegPoint (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        // The point is filled field by field from arguments 1 to 4. A refused field leaves its
        // fallback here, but refuseCall then stops the call before the point is used.
        MsegPoint point;
        point.time = in.number (1);
        point.value = in.number (2);
        point.curveType = in.integer (3);
        point.curveTension = in.number (4);

        if (refuseCall (in, 5, done))
            return;

        // The insertion position is not chosen here; only the point's values are sent to the
        // engine.
        p.modulationEngine.insertMsegPoint (id, point);
        done (true);
    }

    void removeMsegPoint (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto index = in.integer (1);

        if (refuseCall (in, 2, done))
            return;

        // The index goes to the engine as read, with no range check here. Like an unknown id, it
        // is left to the engine.
        p.modulationEngine.removeMsegPoint (id, index);
        done (true);
    }

    void updateMsegPoint (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto index = in.integer (1);
        MsegPoint point;
        point.time = in.number (2);
        point.value = in.number (3);
        point.curveType = in.integer (4);
        point.curveTension = in.number (5);

        if (refuseCall (in, 6, done))
            return;

        // Argument 1 names which existing point to change, and arguments 2 to 5 give its new
        // values.
        p.modulationEngine.moveMsegPoint (id, index, point);
        done (true);
    }

    void addMsegTarget (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.targetId (1);
        const auto depth = in.number (2);

        if (refuseCall (in, 3, done))
            return;

        p.modulationEngine.attachMsegTarget (id, target, depth);
        done (true);
    }

    void removeMsegTarget (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.targetId (1);

        if (refuseCall (in, 2, done))
            return;

        p.modulationEngine.detachMsegTarget (id, target);
        done (true);
    }

    void setMsegTargetDepth (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);
        const auto target = in.targetId (1);
        const auto depth = in.number (2);

        if (refuseCall (in, 3, done))
            return;

        p.modulationEngine.setMsegTargetDepth (id, target, depth);
        done (true);
    }

    void getMsegValue (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);

        if (refuseCall (in, 1, done, {}))
            return;

        const auto reading = p.modulationEngine.getMsegValue (id);
        done (makeObject ({ { "value", (double) reading.value },
                            { "phase", (double) reading.phase },
                            { "currentSegment", reading.currentSegment } }));
    }
} // namespace

// The names are those the page calls, in registration order. The MSEG natives are spelled "MSEG"
// here although the functions are named Mseg.
std::vector<NativeFunction> sequencerAndMsegNatives()
{
    return {
        { "addStepSequencer", addStepSequencer },
        { "removeStepSequencer", removeStepSequencer },
        { "setStepSequencerConfig", setStepSequencerConfig },
        { "setStepSequencerStepValue", setStepSequencerStepValue },
        { "getStepSequencerStepValue", getStepSequencerStepValue },
        { "addStepSequencerTarget", addStepSequencerTarget },
        { "removeStepSequencerTarget", removeStepSequencerTarget },
        { "setStepSequencerTargetDepth", setStepSequencerTargetDepth },
        { "getStepSequencerValue", getStepSequencerValue },
        { "addMSEG", addMseg },
        { "removeMSEG", removeMseg },
        { "setMSEGConfig", setMsegConfig },
        { "setMSEGPoints", setMsegPoints },
        { "addMSEGPoint", addMsegPoint },
        { "removeMSEGPoint", removeMsegPoint },
        { "updateMSEGPoint", updateMsegPoint },
        { "addMSEGTarget", addMsegTarget },
        { "removeMSEGTarget", removeMsegTarget },
        { "setMSEGTargetDepth", setMsegTargetDepth },
        { "getMSEGValue", getMsegValue },
    };
}
} // namespace Varo::Natives
