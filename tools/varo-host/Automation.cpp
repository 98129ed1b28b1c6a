/*
 * Turns command-line automation text into lanes of normalised values and plays them block by
 * block. normalisedValueFromText reads one value in the parameter's own terms; addFromText splits
 * NAME=SPEC into steps, a sweep or a constant and builds a lane through sweep or steps. The lane's
 * constructor sorts its points, valueAt finds the point at or before a sample and interpolates,
 * snapping to whole positions for parameters with few steps, and applyAt sends each lane's value
 * before a block.
 */
#include "Automation.h"

#include "HostSession.h"

#include <cmath>

namespace VaroHost
{
namespace
{
    // A parameter with at most this many positions is a switch or a list: its values are its texts.
    constexpr int maxListedPositions = 64;

    // Zero means continuous: a parameter that is not discrete, has fewer than two steps or reports
    // JUCE's default step count is interpolated freely.
    int discretePositions (const juce::AudioProcessorParameter& parameter)
    {
        const int steps = parameter.getNumSteps();
        return parameter.isDiscrete() && steps >= 2 && steps < juce::AudioProcessor::getDefaultNumParameterSteps() ? steps : 0;
    }

    // A position computed from a normalised value lands on a whole number when the value was one.
    float positionOf (float normalised, int positions)
    {
        // With 4 positions, 1/3 stored as 0.3333333 gives x = 0.9999999, which snaps to 1 instead
        // of staying a hair below it.
        const float x = normalised * (float) (positions - 1);
        const float nearest = std::round (x);
        return std::abs (x - nearest) < 1.0e-3f ? nearest : x;
    }

    /** The text of one end of a parameter's range, with its unit when the plug-in's text has none. */
    juce::String endText (juce::AudioProcessorParameter& parameter, float normalised)
    {
        const auto text = parameter.getText (normalised, 256);
        const auto label = parameter.getLabel();
        return label.isEmpty() || text.endsWithIgnoreCase (label) ? text : text + " " + label;
    }

    juce::String timeOf (double seconds)
    {
        // Six decimals, then trailing zeros and a bare point trimmed: 2.5 gives "2.5 s", 3.0 gives
        // "3 s".
        return juce::String (seconds, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " s";
    }
} // namespace

std::optional<float> normalisedValueFromText (juce::AudioProcessorParameter& parameter, const juce::String& text,
                                              juce::String& error)
{
    const auto name = parameter.getName (256);
    const auto& t = text;

    // Checked first, so norm: skips list matching, units and the range read from the plug-in's
    // texts.
    if (t.startsWith ("norm:"))
    {
        const auto value = readNumber (t.fromFirstOccurrenceOf ("norm:", false, false));
        // Written as a negated range test so that a NaN, which fails both comparisons, is refused
        // too.
        if (! value.has_value() || ! (*value >= 0.0 && *value <= 1.0))
        {
            error = "'" + t + "' for " + name + ": a normalised value lies in 0..1";
            return std::nullopt;
        }
        return (float) *value;
    }

    // Lists with more than maxListedPositions positions go to the numeric path below, where the
    // discrete check still applies.
    const int positions = discretePositions (parameter);
    if (positions > 0 && positions <= maxListedPositions)
    {
        // A switch or a list: the text must be one of its own.
        juce::StringArray values;
        for (int i = 0; i < positions; ++i)
        {
            // Position i of n sits at i/(n-1): with 3 positions the candidates are 0, 0.5 and 1;
            // the first text matching without regard to case wins.
            const auto value = (float) i / (float) (positions - 1);
            values.add (parameter.getText (value, 256));
            if (values[i].equalsIgnoreCase (t))
                return value;
        }

        // A switch also takes 0 and 1.
        const bool isSwitch = positions == 2 && values[0].equalsIgnoreCase ("Off") && values[1].equalsIgnoreCase ("On");
        // 0 and 1 are taken only when the two texts are Off and On, so any other two-way list must
        // be named by its texts.
        if (isSwitch && (t == "0" || t == "1"))
            return t == "1" ? 1.0f : 0.0f;

        error = "'" + t + "' is not a value of " + name + " (" + values.joinIntoString (", ") + (isSwitch ? ", or 0 and 1" : "") + ")";
        return std::nullopt;
    }

    const auto label = parameter.getLabel();
    // A non-empty refusedUnit picks readQuantity's own problem text over the generic hint below.
    const auto quantity = readQuantity (t, label);
    if (! quantity.value.has_value())
    {
        error = quantity.refusedUnit.isEmpty()
                    ? "'" + t + "' is not a value of " + name + " (a finite number such as 64 or -12.5, or norm:0..1)"
                    : "'" + t + "' for " + name + ": " + quantity.problem;
        return std::nullopt;
    }

    // The plug-in would clamp a value beyond its range without a word: its own texts for the ends
    // tell where the range lies (in the unit its values are read in).
    const auto low = readQuantity (parameter.getText (0.0f, 256), label).value;
    // Either end may be the larger, hence min and max; when an end's text does not read as a
    // number, no range check is made.
    const auto high = readQuantity (parameter.getText (1.0f, 256), label).value;
    const auto v = *quantity.value;
    if (low.has_value() && high.has_value() && (v < std::min (*low, *high) || v > std::max (*low, *high)))
    {
        error = "'" + t + "' for " + name + " lies outside its range, " + endText (parameter, 0.0f) + " to "
                + endText (parameter, 1.0f);
        return std::nullopt;
    }

    // The plug-in reads the plain number: the unit is the one its values are in.
    const auto value = parameter.getValueForText (plainNumberText (v));
    if (! std::isfinite (value))
    {
        error = "'" + t + "' is not a value of " + name + " (the plug-in reads it as no number)";
        return std::nullopt;
    }

    // A parameter of whole steps (Morph) would move a value between two of them to one in silence.
    if (parameter.isDiscrete())
    {
        // The chosen value is turned back into the plug-in's text and read again; a reading off by
        // more than 1e-9 relative (at least 1e-9 absolute) means another step would be taken, e.g.
        // 2.5 on a whole-step parameter.
        const auto taken = readQuantity (parameter.getText (value, 256), label).value;
        if (taken.has_value() && std::abs (*taken - v) > 1.0e-9 * std::max (1.0, std::abs (v)))
        {
            error = "'" + t + "' is not one of the steps of " + name + " (the plug-in would take "
                    + endText (parameter, value) + ")";
            return std::nullopt;
        }
    }
    return juce::jlimit (0.0f, 1.0f, value);
}

//==============================================================================
AutomationLane::AutomationLane (juce::AudioProcessorParameter& p, std::vector<Point> pts)
    : parameter (&p), points (std::move (pts)), positions (discretePositions (p))
{
    // valueAt binary-searches the points, so they must be sorted; the stable sort keeps points at
    // the same sample in their given order, and valueAt takes the last of them.
    std::stable_sort (points.begin(), points.end(), [] (const Point& a, const Point& b) { return a.sample < b.sample; });
}

AutomationLane AutomationLane::sweep (juce::AudioProcessorParameter& parameter, float from, float to,
                                      juce::int64 startSample, juce::int64 endSample)
{
    std::vector<Point> points;
    // A hold point at sample 0 sends the start value from the first block instead of nothing until
    // the ramp begins.
    if (startSample > 0)
        points.push_back ({ 0, from, false });
    points.push_back ({ startSample, from, true });
    // The end stays at least one sample after the start: start 100 and end 100 ramp from 100 to
    // 101, so the end point cannot sort ahead of the ramping one.
    points.push_back ({ juce::jmax (startSample + 1, endSample), to, false });
    return AutomationLane (parameter, std::move (points));
}

AutomationLane AutomationLane::steps (juce::AudioProcessorParameter& parameter,
                                      const std::vector<std::pair<juce::int64, float>>& valuesAt)
{
    std::vector<Point> points;
    for (const auto& [sample, value] : valuesAt)
        points.push_back ({ sample, value, false });
    return AutomationLane (parameter, std::move (points));
}

std::optional<float> AutomationLane::valueAt (juce::int64 sample) const
{
    // Before the first point nothing is returned, and applyAt leaves the parameter as it is.
    if (points.empty() || sample < points.front().sample)
        return std::nullopt;

    // The last point at or before the sample.
    auto next = std::upper_bound (points.begin(), points.end(), sample,
                                  [] (juce::int64 s, const Point& p) { return s < p.sample; });
    // next is the first point after sample, so next - 1 exists here; p1 below lies strictly after
    // p0, so the fraction never divides by zero.
    const auto& p0 = *(next - 1);
    if (! p0.rampsToNext || next == points.end())
        return p0.value;

    const auto& p1 = *next;
    const auto fraction = (float) ((double) (sample - p0.sample) / (double) (p1.sample - p0.sample));

    if (positions == 0)
        return p0.value + (p1.value - p0.value) * fraction;

    // Discrete parameters interpolate positions and round: 3 positions from 0 to 1 at fraction 0.3
    // gives 0.6, rounded to position 1, sent as 0.5.
    const float a = positionOf (p0.value, positions), b = positionOf (p1.value, positions);
    const int position = juce::roundToInt (a + (b - a) * fraction);
    return (float) juce::jlimit (0, positions - 1, position) / (float) (positions - 1);
}

//==============================================================================
void Automation::applyAt (juce::int64 blockStart) const
{
    for (const auto& lane : lanes)
        if (const auto value = lane.valueAt (blockStart))
            lane.getParameter()->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, *value));
}

bool Automation::addFromText (juce::AudioPluginInstance& plugin, const juce::String& text, double sampleRate,
                              juce::int64 totalSamples, juce::String& error)
{
    if (! text.contains ("="))
    {
        error = "automation needs NAME=A..B or NAME=V1@T1,V2@T2,...: " + text;
        return false;
    }
    // Taken as written: a space around '=' or a value is part of the name or the value.
    const auto name = text.upToFirstOccurrenceOf ("=", false, false);
    // Split at the first '=', so the name holds none while the spec may hold more.
    const auto spec = text.fromFirstOccurrenceOf ("=", false, false);

    // The duplicate check below compares the parameter itself, so naming it once by identifier and
    // once by display name is still caught.
    auto* parameter = findParameter (plugin, name);
    if (parameter == nullptr)
    {
        error = "unknown parameter: " + name;
        return false;
    }
    for (const auto& lane : lanes)
        if (lane.getParameter() == parameter)
        {
            error = parameter->getName (256) + " is automated twice";
            return false;
        }
    if (spec.isEmpty())
    {
        error = "no values for " + name;
        return false;
    }

    // The forms are tried in order: any '@' makes a list of steps, then '..' a sweep, else a
    // single value.
    if (spec.contains ("@"))
    {
        std::vector<std::pair<juce::int64, float>> valuesAt;
        double lastSeconds = -1.0;
        const auto renderSeconds = (double) totalSamples / sampleRate;
        for (const auto& item : juce::StringArray::fromTokens (spec, ",", {}))
        {
            if (! item.contains ("@"))
            {
                error = "'" + item + "' for " + name + ": each step is VALUE@SECONDS";
                return false;
            }
            const auto time = item.fromLastOccurrenceOf ("@", false, false);
            const auto read = readQuantity (time, "s");
            if (! read.value.has_value() || *read.value < 0.0)
            {
                error = "'" + time + "' is not a time for " + name + " (a finite number of seconds from 0)";
                return false;
            }
            const double seconds = *read.value;
            // Half a sample of slack: 5 s at 48000 Hz over 240000 samples gives 240000, which is
            // accepted.
            if (seconds * sampleRate > (double) totalSamples + 0.5) // a step at the very end is no error
            {
                error = "the time " + time + (readNumber (time) ? " s" : "") + " for " + name + " lies beyond the render's end (" + timeOf (renderSeconds) + ")";
                return false;
            }
            // Equal times pass; the lane's stable sort keeps them in order and valueAt plays the
            // later one.
            if (seconds < lastSeconds)
            {
                error = "the steps of " + name + " must come in order of time";
                return false;
            }
            lastSeconds = seconds;
            const auto value = normalisedValueFromText (*parameter, item.upToLastOccurrenceOf ("@", false, false), error);
            if (! value)
                return false;
            // Seconds become the nearest sample: 0.25 s at 48000 Hz is sample 12000.
            valuesAt.emplace_back ((juce::int64) std::llround (seconds * sampleRate), *value);
        }
        lanes.push_back (AutomationLane::steps (*parameter, valuesAt));
        return true;
    }

    if (spec.contains (".."))
    {
        if (spec.contains ("...") || spec.indexOf ("..") != spec.lastIndexOf (".."))
        {
            error = "'" + spec + "' for " + name + ": a sweep is A..B, with one '..'";
            return false;
        }
        const auto from = normalisedValueFromText (*parameter, spec.upToFirstOccurrenceOf ("..", false, false), error);
        if (! from)
            return false;
        const auto to = normalisedValueFromText (*parameter, spec.fromFirstOccurrenceOf ("..", false, false), error);
        if (! to)
            return false;
        // Across the render: the first block gets A, a block starting on the last sample would get B.
        lanes.push_back (AutomationLane::sweep (*parameter, *from, *to, 0, juce::jmax ((juce::int64) 1, totalSamples - 1)));
        return true;
    }

    const auto value = normalisedValueFromText (*parameter, spec, error);
    if (! value)
        return false;
    lanes.push_back (AutomationLane::steps (*parameter, { { 0, *value } }));
    return true;
}
} // namespace VaroHost
