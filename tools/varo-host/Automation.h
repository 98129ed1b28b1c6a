#pragma once

#include "Numbers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace VaroHost
{
/** One parameter's automation as a host plays it: each block gets one value, the one the lane
    has at the block's first sample, sent through the parameter before the block is processed
    (a VST3 parameter change at the block's start, as JUCE's hosting delivers it).

    A lane is a list of points in samples. Between a point that ramps and the next one the value
    moves linearly; otherwise it holds until the next point. Before the first point the lane
    sends nothing, after the last it holds the last value. A parameter with a few discrete
    positions (a choice, a switch, a whole-step control such as Morph) is moved over its
    positions: a ramp lands on the nearest position, so every block sends a value the plug-in
    can take exactly. */
class AutomationLane
{
public:
    struct Point
    {
        juce::int64 sample = 0;
        float value = 0.0f;      // normalised 0..1
        bool rampsToNext = false;
    };

    AutomationLane() = default;
    AutomationLane (juce::AudioProcessorParameter& parameter, std::vector<Point> points);

    /** The value moves from `from` at `startSample` to `to` at `endSample` (normalised values),
        holding `from` from the first sample on and `to` after. */
    static AutomationLane sweep (juce::AudioProcessorParameter& parameter, float from, float to,
                                 juce::int64 startSample, juce::int64 endSample);

    /** The value jumps to each value at its sample and holds it. */
    static AutomationLane steps (juce::AudioProcessorParameter& parameter,
                                 const std::vector<std::pair<juce::int64, float>>& valuesAt);

    juce::AudioProcessorParameter* getParameter() const noexcept { return parameter; }
    const std::vector<Point>& getPoints() const noexcept { return points; }

    /** The normalised value a block starting at `sample` gets, or none before the first point. */
    std::optional<float> valueAt (juce::int64 sample) const;

private:
    juce::AudioProcessorParameter* parameter = nullptr;
    std::vector<Point> points;
    int positions = 0; // the number of discrete positions, 0 for a continuous parameter
};

/** Every lane of a render. */
class Automation
{
public:
    void add (AutomationLane lane) { lanes.push_back (std::move (lane)); }
    bool isEmpty() const noexcept { return lanes.empty(); }
    const std::vector<AutomationLane>& getLanes() const noexcept { return lanes; }

    /** Sends each lane's value for a block starting at `blockStart` through its parameter. */
    void applyAt (juce::int64 blockStart) const;

    /** Adds a lane from the command line's form NAME=SPEC; NAME is a parameter's identifier or
        display name, SPEC one of
            A..B              a sweep from A to B across the whole render
            V1@T1,V2@T2,...   V1 from T1 seconds on, then V2 from T2, ...
            V                 V throughout
        where each value is the plug-in's own text ("64", "2x", "On") or "norm:0.25". A render
        of `totalSamples` at `sampleRate` places the points. False with an error text when the
        text names no parameter, a value or a time does not read (normalisedValueFromText; a time
        is a number of seconds, "0.5" or "500 ms"), a time lies beyond the render's end, or the
        parameter is already automated. */
    bool addFromText (juce::AudioPluginInstance& plugin, const juce::String& text, double sampleRate,
                      juce::int64 totalSamples, juce::String& error);

private:
    std::vector<AutomationLane> lanes;
};

/** The normalised value of the plug-in's own text for a parameter ("norm:X" taken as it is);
    none, with an error text, when the text is not one of the parameter's values: a switch or a
    list takes one of its texts, any other parameter a number (readQuantity) in the parameter's own
    unit ("-6 dB", "2 kHz", "50 %") within its range, as the plug-in's texts for its minimum and
    maximum give it: a value beyond them is refused, never clamped. */
std::optional<float> normalisedValueFromText (juce::AudioProcessorParameter& parameter, const juce::String& text,
                                              juce::String& error);
} // namespace VaroHost
