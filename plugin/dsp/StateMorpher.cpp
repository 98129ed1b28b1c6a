/*
 * Turns a preset's stored states into one set of band values for a morph position. canMorph checks
 * that the preset can be used. morphBands picks the two states on either side of the position and
 * interpolates each point between them. snapToScale can then pull each interpolated frequency onto
 * a scale. A preset being edited plays in place of the loaded one.
 */
#include "plugin/dsp/StateMorpher.h"

#include <cmath>

namespace Varo
{
namespace
{
    // Each row lists semitone degrees above the key. A -1 ends a row, and snapToScale stops at the
    // first negative entry.
    constexpr std::array<std::array<int32_t, 12>, 6> scales { {
        { 0, 2, 4, 5, 7, 9, 11, -1, -1, -1, -1, -1 },    // Major
        { 0, 2, 3, 5, 7, 8, 10, -1, -1, -1, -1, -1 },    // Minor
        { 0, 2, 3, 5, 7, 8, 11, -1, -1, -1, -1, -1 },    // Harmonic Min
        { 0, 2, 4, 7, 9, -1, -1, -1, -1, -1, -1, -1 },   // Penta Maj
        { 0, 3, 5, 7, 10, -1, -1, -1, -1, -1, -1, -1 },  // Penta Min
        { 0, 3, 5, 6, 7, 10, -1, -1, -1, -1, -1, -1 }    // Blues
    } };

    int clampToInt (float x, int lo, int hi) noexcept
    {
        // The negated test sends NaN to lo, along with any value at or below lo. Example: 3.7
        // within range gives 3.
        if (! (x > (float) lo))
            return lo;
        if (x >= (float) hi)
            return hi;
        return (int) x;
    }
} // namespace

const std::array<std::array<int32_t, 12>, 6>& StateMorpher::scaleTable() noexcept
{
    return scales;
}

bool StateMorpher::canMorph (const Preset* p) noexcept
{
    // Morphing needs at least two states. Each state must hold exactly numPoints points, so that
    // both neighbouring states can be read at the same index k.
    if (p == nullptr || p->states.size() < 2 || p->numPoints <= 0)
        return false;

    for (const auto& state : p->states)
        if (state.size() != p->numPoints)
            return false;

    return true;
}

float StateMorpher::snapToScale (float freq, int32_t key, int32_t type) noexcept
{
    if (type < 1 || type > 6 || ! std::isfinite (freq) || ! (freq > 0.0f))
        return freq;

    const auto& degrees = scales[(size_t) (type - 1)];
    // Converts the frequency to a fractional MIDI note; for example, 450 Hz becomes note 69.39.
    const float m = 12.0f * std::log2 (freq / 440.0f) + 69.0f;
    const int octave = clampToInt (std::floor ((m - (float) key) / 12.0f), -10000, 10000);
    // The search runs from one octave below the note's octave to one above, so the nearest degree
    // is found even across an octave boundary. Example: with key 0 and the first scale, 450 Hz
    // gives octave 5, base 48 and nearest candidate 69, so it snaps to 440 Hz.
    const int base = octave * 12 - 12;

    float best = 1000.0f;
    float note = m;

    for (int o = 0; o < 3; ++o)
    {
        for (auto d : degrees)
        {
            if (d < 0)
                break;

            const auto candidate = (float) (base + 12 * o + d + key);
            const auto distance = std::abs (m - candidate);

            if (distance < best)
            {
                best = distance;
                note = candidate;
            }
        }
    }

    return std::pow (2.0f, (note - 69.0f) / 12.0f) * 440.0f;
}

juce::Array<MorphedBand> StateMorpher::morphBands (float morph) const
{
    juce::Array<MorphedBand> result;
    morphBands (morph, result);
    return result;
}

int StateMorpher::morphBands (float morph, juce::Array<MorphedBand>& result) const
{
    // clearQuick keeps the array's storage, so a caller can pass the same array on every call and
    // avoid reallocating once it has grown to numPoints.
    result.clearQuick();

    const Preset* played = editPreset != nullptr ? editPreset.get() : preset.get();

    if (! canMorph (played))
        return 0;

    const int numStates = played->states.size();
    const int numPoints = played->numPoints;

    // A NaN position acts as 0, like a position below the range.
    float p = morph / 127.0f;
    // Positions 0..127 map to 0..1, and anything above 127 is held at 1.
    p = p > 0.0f ? juce::jmin (p, 1.0f) : 0.0f;

    float x = (float) (numStates - 1) * p;

    // Morph moves in whole steps, which fall between the states of most presets: while a preset is
    // edited, the step nearest a state plays that state itself, so what is edited is what plays.
    if (editPreset != nullptr)
    {
        const auto nearest = std::round (x);

        // One morph step moves x by (numStates - 1) / 127, so this snaps x when it lies within
        // half a step of a state. Example: three states and morph 64 give x = 1.0079, whose scaled
        // distance of 1.0 is inside the limit of 1.001, so x becomes exactly 1.
        if (std::abs (x - nearest) * 127.0f <= 0.5f * (float) (numStates - 1) + 1.0e-3f)
            x = nearest;
    }
    const int i = clampToInt (std::floor (x), 0, numStates - 1);
    const int i0 = juce::jlimit (0, numStates - 1, i);
    // At the last state i1 equals i0 and t is 0, so the top of the range plays that state alone.
    const int i1 = juce::jlimit (0, numStates - 1, i + 1);
    const float t = juce::jlimit (0.0f, 1.0f, x - (float) i0);

    const auto& lower = played->states.getReference (i0);
    const auto& upper = played->states.getReference (i1);
    result.ensureStorageAllocated (numPoints);

    for (int k = 0; k < numPoints; ++k)
    {
        const auto& a = lower.getReference (k);
        const auto& b = upper.getReference (k);
        MorphedBand band;

        if (a.freq > 0.0f && b.freq > 0.0f)
            band.freq = std::pow (b.freq / a.freq, t) * a.freq;
        else
            band.freq = (b.freq - a.freq) * t + a.freq;

        if (scaleType > 0)
            band.freq = snapToScale (band.freq, scaleKey, scaleType);

        band.q = (b.q - a.q) * t + a.q;
        band.gain = (b.gain - a.gain) * t + a.gain;
        band.drive = (b.drive - a.drive) * t + a.drive;
        band.satType = a.satType;
        band.satTypeFrom = a.satType;
        band.satTypeTo = b.satType;
        // Curve codes are not interpolated. satType stays the lower state's code, while both
        // states' codes travel with blend set to t.
        band.blend = t;
        band.lowerStateIndex = i0;
        result.add (band);
    }

    return numPoints;
}
} // namespace Varo
