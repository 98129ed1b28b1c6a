// Modulation state JSON, as it arrives in a saved state or a preset: the bytes parsed and restored
// into an engine, which then runs control ticks (tempo-synced, free-running and with absurd elapsed
// times); every sum and reading stays finite. The state written from the engine restores to an
// engine that writes the same state again.

#include "fuzz/FuzzSupport.h"

#include "modulation/ModulationEngine.h"
#include "platform/JsonInput.h"

#include <cmath>

namespace
{
struct Fixture
{
    Fixture()
    {
        engine.prepare (48000.0, 256);
        restored.prepare (48000.0, 256);

        juce::Random random (3);
        for (auto* channel : { &left, &right })
            for (auto& s : *channel)
                s = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
    }

    Varo::ModulationEngine engine, restored;
    std::array<float, 256> left {}, right {};
};

void checkFinite (const Varo::ModulationEngine& engine)
{
    for (const auto* sum : { &engine.morphOffset, &engine.gainOffset, &engine.qOffset, &engine.driveOffset })
        VARO_FUZZ_CHECK (std::isfinite (sum->load()));

    for (const auto& c : engine.getLfoConfigs())
    {
        const auto r = engine.getLfoValue (c.id);
        VARO_FUZZ_CHECK (std::isfinite (r.value) && std::isfinite (r.phase), "LFO " + juce::String (c.id));
    }

    for (const auto& c : engine.getEnvelopeFollowerConfigs())
    {
        const auto r = engine.getEnvelopeFollowerValue (c.id);
        VARO_FUZZ_CHECK (std::isfinite (r.value) && std::isfinite (r.envelope), "follower " + juce::String (c.id));
    }

    for (const auto& c : engine.getStepSequencerConfigs())
    {
        const auto r = engine.getStepSequencerValue (c.id);
        VARO_FUZZ_CHECK (std::isfinite (r.value) && std::isfinite (r.stepPhase), "sequencer " + juce::String (c.id));
    }

    for (const auto& c : engine.getMsegConfigs())
    {
        const auto r = engine.getMsegValue (c.id);
        VARO_FUZZ_CHECK (std::isfinite (r.value) && std::isfinite (r.phase), "MSEG " + juce::String (c.id));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    VaroFuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture f;

    // Text that is not JSON restores no modulators, as the saved state's reader does with it; only
    // the state's own names become Identifiers.
    f.engine.modulationFromVar (Varo::Platform::parseJsonBytes (data, size, Varo::modulationJsonNames()).value_or (juce::var()));

    const float* main[] = { f.left.data(), f.right.data() };
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (size % 2 == 0 ? 120.0 : 97.5);
    position.setPpqPosition (3.25);
    position.setIsPlaying (true);

    for (int tick = 0; tick < 6; ++tick)
    {
        if (tick == 3)
            position.setIsPlaying (false);

        position.setPpqPosition (3.25 + tick * 0.7);
        f.engine.setHostPosition (position);
        f.engine.feedEnvelopeFollowers (main, 2, 256, tick % 2 == 0 ? main : nullptr, tick % 2 == 0 ? 2 : 0);
        f.engine.processModulation (tick == 4 ? 1.0e7f : 256.0f / 48000.0f);
        checkFinite (f.engine);
    }

    const auto first = juce::JSON::toString (f.engine.modulationToVar());
    const auto parsed = Varo::Platform::parseJsonText (first, Varo::modulationJsonNames());
    VARO_FUZZ_CHECK (parsed.has_value(), "the written state does not parse:\n" + first);

    f.restored.modulationFromVar (*parsed);
    const auto second = juce::JSON::toString (f.restored.modulationToVar());
    VARO_FUZZ_CHECK (first == second, "write, restore, write changed the state:\n" + first + "\n" + second);
    VARO_FUZZ_CHECK (f.restored.getNextId() == f.engine.getNextId());
    return 0;
}
