/*
 * Builds, tidies and evaluates a curved envelope defined by points placed on a 0 to 1 phase, and
 * drives it over time through Mseg. The free functions clamp, sort and pin point times so that
 * evaluation can assume ascending times running from 0 to 1, and replaceMsegPoints applies those
 * steps in order. Mseg::applySettings stores clamped timing options. advanceMseg, called
 * repeatedly, then moves phase by elapsed time in one-shot, ping-pong or wrapping mode, or derives
 * it from the host transport position, and caches the curve output in value.
 */
#include "modulation/Mseg.h"

namespace Varo
{
using namespace ModulationMath;

std::vector<MsegPoint> defaultMsegPoints()
{
    return { MsegPoint { 0.0f, 0.0f, 0, 0.0f }, MsegPoint { 1.0f, 1.0f, 0, 0.0f } };
}

//==============================================================================
int getMsegSegmentIndex (const std::vector<MsegPoint>& points, float phase) noexcept
{
    const auto n = (int) points.size();

    if (n == 0)
        return -1;

    if (n == 1)
        return 0;

    // Finds the segment whose half-open time range holds phase; a phase that matches none, such as
    // exactly 1 with times 0, 0.5 and 1, falls through to the last segment, index 1 here.
    for (int i = 0; i < n - 1; ++i)
        if (points[(size_t) i].time <= phase && phase < points[(size_t) i + 1].time)
            return i;

    return n - 2;
}

// Maps t in 0..1 to a curve with the same endpoints. Case 1 with tension 0 gives t squared, and
// tension -1 gives exponent 0, which is flat at 1. Case 2 mirrors it as an ease-out, and case 4
// holds the start value.
static float shapeSegment (int curveType, float tension, float t) noexcept
{
    switch (curveType)
    {
        case 1: return std::pow (t, 2.0f * tension + 2.0f);
        case 2: return 1.0f - std::pow (1.0f - t, 2.0f - 2.0f * tension);
        case 3:
        {
            const auto k = 4.0f * std::abs (tension) + 2.0f;
            const auto tanhK = std::tanh (k);

            if (std::abs (tanhK) < 0.0001f)
                return t;

            // The division by tanh k rescales the S-curve so that t=0 gives 0 and t=1 gives 1;
            // t=0.5 gives 0.5 for any tension.
            return std::tanh ((2.0f * t - 1.0f) * k) * 0.5f / tanhK + 0.5f;
        }
        case 4: return 0.0f;
        default: return t;
    }
}

float evaluateMseg (const std::vector<MsegPoint>& points, float phase) noexcept
{
    if (points.empty())
        return 0.5f;

    if (points.size() == 1)
        return points.front().value;

    // A non-finite phase is evaluated as phase 0.
    const auto p = std::isfinite (phase) ? std::clamp (phase, 0.0f, 1.0f) : 0.0f;
    // With at least two points the index is at most n-2, so i+1 stays in range.
    const auto i = (size_t) getMsegSegmentIndex (points, p);
    const auto& start = points[i];
    const auto& end = points[i + 1];
    const auto width = end.time - start.time;

    // Zero or negative width, and a NaN width through the negated test, return the start value
    // instead of dividing.
    if (! (width > 0.0f))
        return start.value;

    // Example: start at time 0.2 with value 0.1, end at 0.6 with value 0.9, linear curve; phase
    // 0.4 gives t=0.5 and a result of 0.5.
    const auto t = (p - start.time) / width;
    return start.value + (end.value - start.value) * shapeSegment (start.curveType, start.curveTension, t);
}

//==============================================================================
MsegPoint clampMsegPoint (MsegPoint point) noexcept
{
    point.time = clampFinite (point.time, 0.0f, 1.0f, 0.0f);
    point.value = clampFinite (point.value, 0.0f, 1.0f, 0.0f);
    point.curveTension = clampFinite (point.curveTension, -1.0f, 1.0f, 0.0f);
    return point;
}

void sortMsegPoints (std::vector<MsegPoint>& points)
{
    // NaN times would break the strict weak order that the sort relies on.
    for (auto& p : points)
    {
        if (! std::isfinite (p.time))
            p.time = 0.0f;

        if (! std::isfinite (p.value))
            p.value = 0.0f;
    }

    // A stable sort keeps points with equal times in their given order, which preserves vertical
    // steps.
    std::stable_sort (points.begin(), points.end(),
                      [] (const MsegPoint& a, const MsegPoint& b) { return a.time < b.time; });
}

void normaliseMsegPoints (std::vector<MsegPoint>& points)
{
    if (points.empty())
    {
        points = defaultMsegPoints();
        return;
    }

    points.front().time = 0.0f;

    // A single point keeps only its time pinned to 0.
    if (points.size() >= 2)
        points.back().time = 1.0f;
}

void replaceMsegPoints (std::vector<MsegPoint>& runtimePoints, const std::vector<MsegPoint>& newPoints)
{
    if (newPoints.empty())
    {
        runtimePoints = defaultMsegPoints();
        return;
    }

    runtimePoints = newPoints;

    // Unlimited tensions make the power curves infinite at a segment's ends.
    for (auto& p : runtimePoints)
        p.curveTension = clampFinite (p.curveTension, -1.0f, 1.0f, 0.0f);

    // Sorting must come before normalising, so that the pinned front and back are the earliest and
    // latest points.
    sortMsegPoints (runtimePoints);
    normaliseMsegPoints (runtimePoints);
}

//==============================================================================
void Mseg::applySettings (const MsegConfig& config) noexcept
{
    durationMs = clampFinite (config.durationMs, 10.0f, 60000.0f, 1000.0f);
    syncedNoteValue = std::clamp (config.syncedNoteValue, 0, 7);
    tempoSync = config.tempoSync;
    transportSync = config.transportSync;
    loopMode = config.loopMode;
    enabled = config.enabled;

    // Leaving one-shot mode clears finished so that the envelope resumes moving.
    if (loopMode != 0)
        finished = false;
}

int Mseg::getMsegSegmentIndex (float p) const noexcept   { return Varo::getMsegSegmentIndex (points, p); }
float Mseg::evaluateMseg (float p) const noexcept        { return Varo::evaluateMseg (points, p); }

void Mseg::advanceMseg (float elapsedSeconds, double bpm, double ppqPosition, bool isPlaying) noexcept
{
    if (! enabled)
    {
        value = 0.0f;
        return;
    }

    // A finished one-shot holds its end value without advancing.
    if (finished && loopMode == 0)
    {
        value = evaluateMseg (1.0f);
        return;
    }

    const auto beats = noteValueBeatsFor (syncedNoteValue);
    const auto tempoKnown = isUsableTempo (bpm);

    // Without a usable tempo a tempo-synced envelope stands still.
    auto durationSeconds = 0.0f;

    if (tempoSync)
        durationSeconds = tempoKnown ? (float) (60.0 / bpm) * beats : 0.0f;
    else
        durationSeconds = durationMs / 1000.0f;

    const auto standsStill = tempoSync && ! tempoKnown;

    // A zero or non-finite free-running duration falls back to 1 s.
    if (! standsStill && ! (durationSeconds > 0.0f && std::isfinite (durationSeconds)))
        durationSeconds = 1.0f;

    if (transportSync && isPlaying && isUsablePosition (ppqPosition) && (tempoSync || tempoKnown))
    {
        if (tempoSync)
            phase = wrapPhase (std::fmod ((float) (ppqPosition / (double) beats), 1.0f));
        else
            phase = fractionalPart (ppqPosition * 60.0 / bpm / (double) durationSeconds);

        if (loopMode == 2)
        {
            // Folds the phase into a triangle: 0.7 gives g=1.4, which is mirrored to 0.6.
            const auto g = std::fmod (2.0f * phase, 2.0f);
            phase = g > 1.0f ? 2.0f - g : g;
        }
    }
    else
    {
        // step is the fraction of a cycle covered by this call.
        const auto step = standsStill ? 0.0f : elapsedSeconds / durationSeconds;

        if (! std::isfinite (phase))
            phase = 0.0f;

        if (loopMode == 2)
        {
            // reversing persists across calls, so ping-pong direction flips only at 0 or 1.
            if (reversing)
            {
                phase -= step;

                if (phase <= 0.0f)
                {
                    phase = 0.0f;
                    reversing = false;
                }
            }
            else
            {
                phase += step;

                if (phase >= 1.0f)
                {
                    phase = 1.0f;
                    reversing = true;
                }
            }

            phase = clampFinite (phase, 0.0f, 1.0f, 0.0f);
        }
        else if (loopMode == 0)
        {
            phase += step;

            if (phase >= 1.0f)
            {
                finished = true;
                phase = 1.0f;
            }

            phase = clampFinite (phase, 0.0f, 1.0f, 0.0f);
        }
        else
        {
            // Any other loop mode wraps around.
            phase = wrapPhase (phase + step);
        }
    }

    value = evaluateMseg (phase);
}
} // namespace Varo
