/*
 * Checks through the hosted plug-in that a saved state carries the preset name, the modulation
 * JSON, the editor size and hand-set parameters, and that an LFO on "morph" changes what is heard.
 * StateRoundTrip builds an original instance from attributes and parameter texts, serialises it,
 * loads the bytes into a fresh instance and compares the rendered outputs. LfoOnMorph renders a
 * quiet 500 Hz tone under a play head and turns the output into one dB level per 10 ms window. Its
 * tests then compare that level curve with itself or with another run, shifted by a whole or half
 * LFO cycle.
 */
#include "Analysis.h"
#include "HostFixture.h"

namespace
{
using namespace VaroHostTest;
using namespace VaroAnalysis;

// Feeds modulationStateWith; the defaults describe an enabled, free-running 1 Hz LFO at depth 0.5.
struct LfoSetup
{
    double rate = 1.0;
    int rateMode = 0; // 0 Hz, 1 note length, 2 bars
    int syncedNoteValue = 3;
    int barCount = 1;
    bool transportSync = false;
    bool enabled = true;
    double depth = 0.5;
};

/** The modulation state a host saves with its project: one sine LFO on "morph". */
juce::String modulationStateWith (const LfoSetup& s)
{
    // Each raw DynamicObject is handed to a reference-counted juce::var, which then owns it, so
    // there is no matching delete.
    auto* target = new juce::DynamicObject();
    target->setProperty ("targetId", "morph");
    target->setProperty ("depth", s.depth);

    auto* lfo = new juce::DynamicObject();
    lfo->setProperty ("id", 1);
    lfo->setProperty ("rate", s.rate);
    lfo->setProperty ("rateMode", s.rateMode);
    lfo->setProperty ("syncedNoteValue", s.syncedNoteValue);
    lfo->setProperty ("barCount", s.barCount);
    lfo->setProperty ("transportSync", s.transportSync);
    // Phase offset and waveform are the same for every setup, so only the LfoSetup fields vary
    // between tests.
    lfo->setProperty ("phaseOffset", 0.0);
    lfo->setProperty ("waveform", 0);
    lfo->setProperty ("enabled", s.enabled);
    lfo->setProperty ("targets", juce::Array<juce::var> { juce::var (target) });

    auto* state = new juce::DynamicObject();
    state->setProperty ("lfos", juce::Array<juce::var> { juce::var (lfo) });
    // The other modulator kinds are present as empty arrays, so the JSON has the same four keys as
    // noModulators.
    state->setProperty ("envelopeFollowers", juce::Array<juce::var>());
    state->setProperty ("stepSequencers", juce::Array<juce::var>());
    state->setProperty ("msegs", juce::Array<juce::var>());
    return juce::JSON::toString (juce::var (state));
}

// Same shape as modulationStateWith's output but with no LFO; setting it removes all modulation
// from a restored instance.
const juce::String noModulators = R"({"lfos": [], "envelopeFollowers": [], "stepSequencers": [], "msegs": []})";

// A failed ASSERT here returns only from this helper; the failure is still recorded, but the
// calling test keeps running.
void setAttributes (juce::AudioPluginInstance& plugin, const juce::StringPairArray& attributes)
{
    juce::String error;
    ASSERT_TRUE (VaroHost::setStateAttributes (plugin, attributes, error)) << error;
}

// StringPairArray::set replaces a value whose key is already present, so with a repeated key the
// last value wins.
juce::StringPairArray pairs (std::initializer_list<std::pair<const char*, juce::String>> items)
{
    juce::StringPairArray a;
    for (const auto& [key, value] : items)
        a.set (key, value);
    return a;
}

// A null instance passes straight through. EXPECT rather than ASSERT means a failed configure
// still returns the instance, and the failure is still reported. Messages are pumped before the
// caller renders.
std::unique_ptr<juce::AudioPluginInstance> prepared (std::unique_ptr<juce::AudioPluginInstance> plugin, double rate, int block)
{
    if (plugin == nullptr)
        return {};
    juce::String error;
    EXPECT_TRUE (VaroHost::configureAndPrepare (*plugin, 2, 0, rate, block, error)) << error;
    pumpMessages (20);
    return plugin;
}

//==============================================================================
class StateRoundTrip : public ::testing::Test
{
protected:
    static constexpr double rate = 44100;
    static constexpr int block = 256;

    // A project as a user leaves it: a chosen preset, an LFO on the morph, a wider editor and
    // parameters moved by hand afterwards.
    std::unique_ptr<juce::AudioPluginInstance> makeOriginal()
    {
        // Returns null if loading fails; every caller asserts on the result.
        auto a = loadFresh (rate, block);
        if (a == nullptr)
            return {};
        LfoSetup lfo;
        lfo.rate = 1.5;
        lfo.depth = 0.3;
        setAttributes (*a, pairs ({ { "currentPresetName", "Resonant Peak" },
                                    { "modulationState", modulationStateWith (lfo) },
                                    { "editorWidth", "1600" },
                                    { "editorHeight", "900" } }));
        // The texts go through setParam as host-visible values after the preset is chosen.
        // CarriesThePresetTheModulationAndTheEditorSize later reads "morph" and
        // "oversamplingFactor" back from a restored copy.
        for (auto [id, text] : { std::pair { "morph", "40" }, { "oversamplingFactor", "4x" }, { "lowpassEnabled", "On" },
                                 { "lowpassFreq", "6000" }, { "qScale", "0.5" }, { "mix", "80" }, { "driveScale", "1.5" } })
            setParam (*a, id, text);
        return a;
    }

    static juce::MemoryBlock stateOf (juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock m;
        p.getStateInformation (m);
        return m;
    }

    // The state is applied before any prepare; callers that render wrap the result in prepared().
    static std::unique_ptr<juce::AudioPluginInstance> restoredFrom (const juce::MemoryBlock& state)
    {
        auto b = loadFresh (rate, block);
        if (b != nullptr)
            b->setStateInformation (state.getData(), (int) state.getSize());
        return b;
    }

    // 1.5 s of two-channel noise at 44.1 kHz is 66150 samples, shared by every StateRoundTrip
    // test.
    juce::AudioBuffer<float> input = noise (2, (int) (1.5 * rate), 0.25f);
};

TEST_F (StateRoundTrip, AFreshInstanceRestoredFromTheStateSoundsTheSameSampleForSample)
{
    auto original = makeOriginal();
    ASSERT_NE (original, nullptr);
    // The state is taken from the unprepared original. Both instances then go through the same
    // prepared() call, so they differ only in where their settings came from.
    const auto state = stateOf (*original);
    auto copy = prepared (restoredFrom (state), rate, block);
    original = prepared (std::move (original), rate, block);
    ASSERT_TRUE (original != nullptr && copy != nullptr);

    // Oversampling is set to 4x in the original, so matching latency shows the restored copy runs
    // the same processing path.
    EXPECT_EQ (reportedLatency (*copy), reportedLatency (*original));
    const auto a = renderBlocks (*original, input, block);
    const auto b = renderBlocks (*copy, input, block);
    ASSERT_TRUE (scan (a).clean());
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (maxAbsDifference (a.getReadPointer (ch), b.getReadPointer (ch), a.getNumSamples()), 0.0) << "channel " << ch;

    // The state is what made the sound: a fresh instance with defaults sounds clearly different.
    auto fresh = prepared (loadFresh (rate, block), rate, block);
    ASSERT_NE (fresh, nullptr);
    const auto c = renderBlocks (*fresh, input, block);
    // Only channel 0 is compared, and a difference above 0.01 counts as clearly different.
    EXPECT_GT (maxAbsDifference (a.getReadPointer (0), c.getReadPointer (0), a.getNumSamples()), 0.01);
}

TEST_F (StateRoundTrip, CarriesThePresetTheModulationAndTheEditorSize)
{
    auto original = makeOriginal();
    ASSERT_NE (original, nullptr);
    auto copy = restoredFrom (stateOf (*original));
    ASSERT_NE (copy, nullptr);

    auto xml = VaroHost::stateAsXml (*copy);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("currentPresetName"), "Resonant Peak");
    EXPECT_EQ (xml->getIntAttribute ("editorWidth"), 1600);
    EXPECT_EQ (xml->getIntAttribute ("editorHeight"), 900);

    const auto modulation = juce::JSON::parse (xml->getStringAttribute ("modulationState"));
    // getArray gives null when "lfos" is missing or not an array, so the assert guards the
    // dereference below.
    const auto* lfos = modulation["lfos"].getArray();
    ASSERT_TRUE (lfos != nullptr && lfos->size() == 1) << xml->getStringAttribute ("modulationState");
    const auto& lfo = lfos->getReference (0);
    EXPECT_NEAR ((double) lfo["rate"], 1.5, 1e-6);
    EXPECT_TRUE ((bool) lfo["enabled"]);
    const auto* targets = lfo["targets"].getArray();
    ASSERT_TRUE (targets != nullptr && targets->size() == 1);
    EXPECT_EQ (targets->getReference (0)["targetId"].toString(), "morph");
    EXPECT_NEAR ((double) targets->getReference (0)["depth"], 0.3, 1e-6);

    // Values set after the preset survive the round trip instead of being replaced by the preset's
    // own values.
    EXPECT_EQ (param (*copy, "morph").getCurrentValueAsText(), "40");
    EXPECT_EQ (param (*copy, "oversamplingFactor").getCurrentValueAsText(), "4x");
}

// Without its LFO the restored project would sound different: the modulation is part of what
// the state carries, not an accident of the preset.
TEST_F (StateRoundTrip, TheModulationSetupIsPartOfWhatIsHeard)
{
    auto original = makeOriginal();
    ASSERT_NE (original, nullptr);
    const auto state = stateOf (*original);
    auto unmodulated = restoredFrom (state);
    ASSERT_NE (unmodulated, nullptr);
    // Only the modulation attribute is replaced; the preset and parameters restored from the state
    // stay as they were.
    setAttributes (*unmodulated, pairs ({ { "modulationState", noModulators } }));

    // A second restore from the same bytes keeps the LFO, so the two instances differ only in
    // modulation.
    auto withLfo = prepared (restoredFrom (state), rate, block);
    unmodulated = prepared (std::move (unmodulated), rate, block);
    ASSERT_TRUE (withLfo != nullptr && unmodulated != nullptr);
    const auto a = renderBlocks (*withLfo, input, block);
    const auto b = renderBlocks (*unmodulated, input, block);
    EXPECT_GT (maxAbsDifference (a.getReadPointer (0), b.getReadPointer (0), a.getNumSamples()), 0.01);
}

TEST_F (StateRoundTrip, AnotherPresetChosenThroughTheStateIsHeard)
{
    // The same parameters with the default preset and with "Resonant Peak" differ audibly.
    auto byDefault = prepared (loadFresh (rate, block), rate, block);
    auto chosen = loadFresh (rate, block);
    ASSERT_TRUE (byDefault != nullptr && chosen != nullptr);
    // The preset is chosen before preparing, matching the order used when restoring a state.
    setAttributes (*chosen, pairs ({ { "currentPresetName", "Resonant Peak" } }));
    chosen = prepared (std::move (chosen), rate, block);

    auto xml = VaroHost::stateAsXml (*chosen);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("currentPresetName"), "Resonant Peak");

    const auto a = renderBlocks (*byDefault, input, block);
    const auto b = renderBlocks (*chosen, input, block);
    EXPECT_GT (maxAbsDifference (a.getReadPointer (0), b.getReadPointer (0), a.getNumSamples()), 0.01);
}

//==============================================================================
// A steady 500 Hz tone through the default preset: its level follows the morph position, from
// about +5 dB (state 1) to about -5 dB (state 3). The LFO swings the morph over all states.
class LfoOnMorph : public ::testing::Test
{
protected:
    static constexpr double rate = 48000;
    // At 48 kHz, 480 samples are 10 ms.
    static constexpr int block = 480; // a control tick every fourth block, 0.04 s
    static constexpr double toneHz = 500, amplitude = 0.01;
    // One window per block gives 100 level values per second, so windowAt(0.5) is 50.
    static constexpr int window = 480;

    std::unique_ptr<juce::AudioPluginInstance> withLfo (const LfoSetup& lfo)
    {
        // The LFO is attached after preparing, through the same attribute path a host would use.
        auto plugin = loadPrepared (rate, block, { { "driveScale", "0" }, { "oversamplingFactor", "Off" }, { "morph", "64" } });
        if (plugin != nullptr)
            setAttributes (*plugin, pairs ({ { "modulationState", modulationStateWith (lfo) } }));
        return plugin;
    }

    /** The tone's level in dB, window by window. */
    std::vector<double> levels (juce::AudioPluginInstance& plugin, double seconds, juce::int64 songStart, double bpm = 120)
    {
        // The play head reports playing at bpm, and rendering starts from sample songStart of the
        // song.
        VaroHost::SimplePlayHead head;
        head.bpm = bpm;
        head.playing = true;
        head.sampleRate = rate;
        VaroHost::RenderOptions options;
        options.playHead = &head;
        options.playHeadStart = songStart;
        const auto out = renderBlocks (plugin, sines ({ toneHz }, amplitude, 2, (int) (seconds * rate), rate), block, options);
        lastOutput = out;

        std::vector<double> result;
        // A trailing partial window is dropped. For example, 4.5 s is 216000 samples, which gives
        // 450 windows. Levels are relative to the input amplitude, so 0 dB means unchanged.
        for (int start = 0; start + window <= out.getNumSamples(); start += window)
            result.push_back (toDb (toneAmplitude (out.getReadPointer (0, start), window, rate, toneHz) / amplitude));
        return result;
    }

    static int windowAt (double seconds) { return (int) (seconds * rate / window); }

    // Peak-to-peak level in dB over the windows in [from, to).
    static double swing (const std::vector<double>& l, double fromSeconds, double toSeconds)
    {
        const auto first = l.begin() + windowAt (fromSeconds), last = l.begin() + windowAt (toSeconds);
        return *std::max_element (first, last) - *std::min_element (first, last);
    }

    /** Largest difference between a[t + shift] and b[t] for t in [from, to). */
    static double largestDifference (const std::vector<double>& a, double shiftSeconds, const std::vector<double>& b,
                                     double fromSeconds, double toSeconds)
    {
        double worst = 0;
        for (int w = windowAt (fromSeconds); w < windowAt (toSeconds); ++w)
            worst = std::max (worst, std::abs (a[(size_t) (w + windowAt (shiftSeconds))] - b[(size_t) w]));
        return worst;
    }

    juce::AudioBuffer<float> lastOutput;
};

TEST_F (LfoOnMorph, FreeRunningMovesTheResponseAtItsOwnRateWhereverTheSongIs)
{
    LfoSetup lfo;
    lfo.rate = 0.5;
    auto a = withLfo (lfo);
    auto b = withLfo (lfo);
    ASSERT_TRUE (a != nullptr && b != nullptr);

    const auto fromStart = levels (*a, 4.5, 0);
    const auto outA = lastOutput;
    // levels overwrites lastOutput, so outA keeps run a. Run b starts 108345 samples into the
    // song.
    const auto elsewhere = levels (*b, 4.5, 96000 + 12345);

    EXPECT_GT (swing (fromStart, 0.5, 4.5), 6.0);
    EXPECT_LT (largestDifference (fromStart, 2.0, fromStart, 0.5, 2.5), 0.05) << "one cycle of 0.5 Hz is 2 s";
    EXPECT_GT (largestDifference (fromStart, 1.0, fromStart, 0.5, 2.5), 3.0) << "half a cycle later it is elsewhere";
    // Identical samples despite different song positions: the free-running phase depends only on
    // elapsed processing time.
    EXPECT_EQ (maxAbsDifference (outA.getReadPointer (0), lastOutput.getReadPointer (0), outA.getNumSamples()), 0.0)
        << "a free-running LFO does not follow the song position";
}

TEST_F (LfoOnMorph, TransportSyncedFollowsTheSongPositionAndTempo)
{
    LfoSetup lfo;
    lfo.rateMode = 2; // one cycle per bar: 2 s at 120 bpm
    lfo.barCount = 1;
    lfo.transportSync = true;
    auto a = withLfo (lfo);
    auto b = withLfo (lfo);
    ASSERT_TRUE (a != nullptr && b != nullptr);

    const auto fromBarOne = levels (*a, 4.5, 0);
    // At 120 bpm, 48000 samples are 1 s, half of the 2 s bar. A 3.5 s run has 350 windows, enough
    // for windows up to 3.0 s.
    const auto fromHalfBar = levels (*b, 3.5, 48000); // the song starts half a bar in

    EXPECT_GT (swing (fromBarOne, 0.5, 4.5), 6.0);
    EXPECT_LT (largestDifference (fromBarOne, 2.0, fromBarOne, 0.5, 2.5), 0.05) << "a bar at 120 bpm is 2 s";
    EXPECT_LT (largestDifference (fromBarOne, 1.0, fromHalfBar, 0.5, 3.0), 0.05)
        << "started half a bar in, the LFO is where the other one is half a bar later";
    // With no shift the two runs must differ, showing the song position moved the phase.
    EXPECT_GT (largestDifference (fromBarOne, 0.0, fromHalfBar, 0.5, 3.0), 3.0);

    // At 60 bpm a bar lasts 4 s: after 2 s the LFO is half a cycle on.
    auto slow = withLfo (lfo);
    ASSERT_NE (slow, nullptr);
    // A 2 s shift at 60 bpm is half of a 4 s bar, so the levels should differ by more than 3 dB
    // instead of repeating.
    const auto at60 = levels (*slow, 4.5, 0, 60);
    EXPECT_GT (largestDifference (at60, 2.0, at60, 0.5, 2.5), 3.0);
}

TEST_F (LfoOnMorph, DisabledItLeavesTheResponseStill)
{
    LfoSetup lfo;
    lfo.rate = 2.0;
    lfo.enabled = false;
    auto plugin = withLfo (lfo);
    ASSERT_NE (plugin, nullptr);
    const auto l = levels (*plugin, 2.5, 0);
    // Enabled, a 2 Hz LFO would swing the level several times within this span; disabled, it must
    // stay within 0.1 dB.
    EXPECT_LT (swing (l, 0.3, 2.5), 0.1);
}
} // namespace
