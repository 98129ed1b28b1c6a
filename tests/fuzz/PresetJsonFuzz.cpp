// Preset JSON, as read from a user preset file or an embedded resource: parsePresetJson with
// arbitrary bytes. When the bytes are a preset, writing it and reading the text back gives the same
// preset, and writing that again gives the same text.

#include "fuzz/FuzzSupport.h"

#include "presets/PresetJson.h"

#include <cmath>

namespace
{
// Formats the five point fields for failure messages, with 9 decimal places on the floats.
juce::String describe (const Varo::EqPoint& p)
{
    return juce::String (p.freq, 9) + " " + juce::String (p.q, 9) + " " + juce::String (p.gain, 9) + " "
           + juce::String (p.drive, 9) + " " + juce::String (p.satType);
}

// Points are compared with exact == rather than a tolerance, so writing and reading back must
// reproduce every float value exactly.
void checkSame (const Varo::Preset& a, const Varo::Preset& b)
{
    VARO_FUZZ_CHECK (a.name == b.name, a.name + " / " + b.name);
    VARO_FUZZ_CHECK (a.numPoints == b.numPoints, juce::String (a.numPoints) + " / " + juce::String (b.numPoints));
    VARO_FUZZ_CHECK (a.states.size() == b.states.size());

    for (int s = 0; s < a.states.size(); ++s)
    {
        const auto& x = a.states.getReference (s);
        const auto& y = b.states.getReference (s);
        VARO_FUZZ_CHECK (x.size() == y.size());

        for (int i = 0; i < x.size(); ++i)
        {
            const auto& p = x.getReference (i);
            const auto& q = y.getReference (i);

            // Only the first preset is checked for finiteness. A NaN would also fail the equality
            // below, but this check names the cause.
            for (auto v : { p.freq, p.q, p.gain, p.drive })
                VARO_FUZZ_CHECK (std::isfinite (v), describe (p));

            VARO_FUZZ_CHECK (p.freq == q.freq && p.q == q.q && p.gain == q.gain && p.drive == q.drive && p.satType == q.satType,
                             describe (p) + " / " + describe (q));
        }
    }

    // Modulation counts as equal only when both are void or both serialise to the same JSON text.
    VARO_FUZZ_CHECK (a.modulation.isVoid() == b.modulation.isVoid());
    VARO_FUZZ_CHECK (juce::JSON::toString (a.modulation) == juce::JSON::toString (b.modulation),
                     juce::JSON::toString (a.modulation) + "\n" + juce::JSON::toString (b.modulation));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    VaroFuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto preset = Varo::parsePresetJson (data, size);

    // Bytes that are not a preset are an ordinary outcome, not a finding.
    if (! preset.has_value())
        return 0;

    // A preset read from bytes alone must come back with an empty categoryPath.
    VARO_FUZZ_CHECK (preset->categoryPath.isEmpty());

    const auto text = Varo::presetToJson (*preset);
    const auto again = Varo::parsePresetJson (text);
    VARO_FUZZ_CHECK (again.has_value(), "the written preset does not read back:\n" + text);
    checkSame (*preset, *again);
    // Writing the re-read preset must give the very same text, a fixed point after one round.
    VARO_FUZZ_CHECK (Varo::presetToJson (*again) == text, text + "\n" + Varo::presetToJson (*again));
    return 0;
}
