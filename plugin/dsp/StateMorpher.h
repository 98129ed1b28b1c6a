#pragma once

#include <juce_core/juce_core.h>

#include "presets/Preset.h"

#include <array>
#include <memory>

namespace Varo
{
/** One band of a morph result. */
struct MorphedBand
{
    float freq = 1000.0f;
    float q = 1.0f;
    float gain = 0.0f;
    float drive = 0.0f;
    int32_t satType = 0;       // the lower state's type, shown to the page
    int32_t satTypeFrom = 0;   // the lower state's type (curve A)
    int32_t satTypeTo = 0;     // the upper state's type (curve B)
    float blend = 0.0f;        // interpolation fraction t, the cross-fade from A to B
    int32_t lowerStateIndex = 0;
};

/** Interpolates a preset's states at a morph position (0..127) and optionally snaps the band
    frequencies to a musical scale. The presets are immutable snapshots; morphBands reads them
    without taking or dropping a reference. */
class StateMorpher
{
public:
    static constexpr int numScaleTypes = 7;   // 0 "Off", then the six scales

    /** One element per point of the played preset (the edit preset when set, else the
        preset), or none when it cannot be morphed. */
    juce::Array<MorphedBand> morphBands (float morph) const;

    /** The same into a caller's array, which keeps its storage (no allocation when it has
        room for the preset's points). Returns the number of bands. */
    int morphBands (float morph, juce::Array<MorphedBand>& result) const;

    /** At least 2 states, numPoints above 0 and every state holding exactly numPoints points. */
    static bool canMorph (const Preset* preset) noexcept;

    /** The nearest note of the scale in the key (ties go to the lower note). Frequencies that
        are not finite and above 0, and scale types outside 1..6, come back unchanged. */
    static float snapToScale (float freq, int32_t key, int32_t scaleType) noexcept;

    /** Degrees in semitones above the key for scale types 1..6, each row ended by -1. */
    static const std::array<std::array<int32_t, 12>, 6>& scaleTable() noexcept;

    std::shared_ptr<const Preset> preset;
    std::shared_ptr<const Preset> editPreset;
    int32_t scaleKey = 0;
    int32_t scaleType = 0;
};
} // namespace Varo
