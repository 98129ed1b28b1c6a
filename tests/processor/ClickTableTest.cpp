#include "ClickMeasure.h"
#include "ProcessorHarness.h"

#include <cmath>
#include <functional>

// Nothing clicks: a steady 1 kHz sine at -12 dBFS through a resonant preset (linear when held:
// no drive) while a host moves one control once per block, as automation does. Whatever the
// output carries above 2.5 kHz is what the movement added; it has to stay 60 dB below the tone
// for every control and switch, at every oversampling factor and at small and large blocks.
namespace
{
using namespace VaroTest;

constexpr double rate = 48000.0;
constexpr double toneHz = 1000.0;
constexpr float toneAmplitude = 0.25118864f; // -12 dBFS
constexpr double splitHz = 2500.0;
constexpr int taper = 2400;
constexpr double settleSeconds = 0.25, moveSeconds = 2.0, tailSeconds = 0.1;
constexpr double limitDb = -60.0;

struct Row
{
    const char* name;
    const char* id;
    std::vector<std::pair<const char*, float>> setup; // before preparation
    // The control's plain value at time t (seconds since the movement began, 0..moveSeconds), for
    // a row played at oversampling index `factor`.
    std::function<float (double t, int factor)> valueAt;
};

void PrintTo (const Row& r, std::ostream* os) { *os << r.name; }

std::function<float (double, int)> sweep (float from, float to)
{
    return [from, to] (double t, int) { return from + (to - from) * (float) juce::jlimit (0.0, 1.0, t / moveSeconds); };
}

// Switched at 0.6 s and back at 1.4 s.
std::function<float (double, int)> toggle (float first, float second)
{
    return [first, second] (double t, int) { return t >= 0.6 && t < 1.4 ? second : first; };
}

const Row rows[] = {
    { "Morph", "morph", {}, sweep (0.0f, 127.0f) },
    { "Intensity", "gainScale", {}, sweep (0.0f, 3.0f) },
    { "Sharpness", "qScale", {}, sweep (-3.0f, 3.0f) },
    { "Drive", "driveScale", {}, sweep (0.0f, 3.0f) }, // the preset's bands carry no drive: it stays linear
    { "ScaleType", "scaleType", {}, sweep (0.0f, 6.0f) },
    { "ScaleKey", "scaleKey", { { "scaleType", 1.0f } }, sweep (0.0f, 11.0f) },
    { "InputGain", "inputGain", {}, sweep (-24.0f, 0.0f) },
    { "OutputGain", "outputGain", {}, sweep (-24.0f, 24.0f) },
    { "Mix", "mix", {}, sweep (0.0f, 100.0f) },
    { "HighpassFreq", "highpassFreq", { { "highpassEnabled", 1.0f } }, sweep (20.0f, 1000.0f) },
    { "LowpassFreq", "lowpassFreq", { { "lowpassEnabled", 1.0f } }, sweep (20000.0f, 1000.0f) },
    { "HighpassSlope", "highpassSlope", { { "highpassEnabled", 1.0f }, { "highpassFreq", 700.0f } }, toggle (1.0f, 3.0f) },
    { "LowpassSlope", "lowpassSlope", { { "lowpassEnabled", 1.0f }, { "lowpassFreq", 1500.0f } }, toggle (1.0f, 3.0f) },
    { "HighpassEnabled", "highpassEnabled", { { "highpassFreq", 700.0f } }, toggle (0.0f, 1.0f) },
    { "LowpassEnabled", "lowpassEnabled", { { "lowpassFreq", 1500.0f } }, toggle (0.0f, 1.0f) },
    { "Bypass", "bypass", {}, toggle (0.0f, 1.0f) },
    { "HostBypass", nullptr, {}, toggle (0.0f, 1.0f) },
    { "Delta", "delta", {}, toggle (0.0f, 1.0f) },
    { "Oversampling", "oversamplingFactor", {},
      [] (double t, int factor) { return t >= 0.6 && t < 1.4 ? (factor == 1 ? 4.0f : 1.0f) : (float) factor; } },
};

struct Figure
{
    double db = -300.0;
    bool clipped = false;
};

/** One run of a row: the peak above the split, worst channel. */
Figure playRow (const Row& row, int factor, int block)
{
    Harness h;
    h.set ("oversamplingFactor", (float) factor);
    h.set ("driveScale", 0.0f);
    for (const auto& [id, value] : row.setup)
        h.set (id, value);
    if (row.id != nullptr)
        h.set (row.id, row.valueAt (0.0, factor));
    h.prepare (rate, block);
    h.processor.loadPresetByName ("Resonant Filter Sweep");

    const int settle = (int) (settleSeconds * rate);
    const int total = settle + (int) ((moveSeconds + tailSeconds) * rate);
    auto signal = sine (toneHz, rate, total, toneAmplitude);

    juce::MidiBuffer midi;
    Figure figure;
    float last = row.id != nullptr ? row.valueAt (0.0, factor) : 0.0f;

    for (int start = 0; start < total; start += block)
    {
        const int n = juce::jmin (block, total - start);
        const double t = (double) (start - settle) / rate;
        const float value = t < 0.0 ? row.valueAt (0.0, factor) : row.valueAt (t, factor);

        if (row.id != nullptr && value != last)
        {
            h.set (row.id, value);
            last = value;
        }

        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, start, n);
        if (row.id == nullptr && value >= 0.5f)
            h.processor.processBlockBypassed (view, midi);
        else
            h.processor.processBlock (view, midi);

        figure.clipped = figure.clipped || h.processor.limiterActive.load();
        if (start % (block * 16) == 0)
            h.handOver();
    }

    const int from = settle - taper;
    for (int ch = 0; ch < 2; ++ch)
        figure.db = juce::jmax (figure.db, peakAboveSplitDb (signal.getReadPointer (ch, from), total - from, rate, splitHz, taper));
    return figure;
}

class ClickTable : public ::testing::TestWithParam<Row> {};

TEST_P (ClickTable, EverythingAboveTheToneStays60DbDown)
{
    const auto& row = GetParam();
    const char* factorNames[] = { "Off", "2x", "4x", "8x", "16x" };
    double worst = -300.0;

    for (const int factor : { 0, 1, 4 })
        for (const int block : { 64, 512 })
        {
            const auto figure = playRow (row, factor, block);
            worst = juce::jmax (worst, figure.db);
            std::printf ("CLICK %-16s %-4s block %3d: %7.1f dB%s\n", row.name, factorNames[factor], block, figure.db,
                         figure.clipped ? " (clipper engaged)" : "");
            EXPECT_FALSE (figure.clipped) << factorNames[factor] << ", block " << block;
            EXPECT_LE (figure.db, limitDb) << factorNames[factor] << ", block " << block;
        }

    RecordProperty ("worstDb", std::to_string (worst));
    std::printf ("CLICK %-16s worst %7.1f dB\n", row.name, worst);
}

INSTANTIATE_TEST_SUITE_P (Chain, ClickTable, ::testing::ValuesIn (rows),
                          [] (const auto& p) { return std::string (p.param.name); });

// The delta output held on, nothing moving: the level match must not move with the blocks. No
// line at the block rate or its multiples may stand above -90 dB relative to the tone.
TEST (ClickTableDelta, HeldOnShowsNoBlockRateLine)
{
    double worstOverall = -300.0;

    for (const int factor : { 0, 1, 4 })
        for (const int block : { 64, 512 })
        {
            Harness h;
            h.set ("oversamplingFactor", (float) factor);
            h.set ("driveScale", 0.0f);
            h.set ("delta", 1.0f);
            h.prepare (rate, block);
            h.processor.loadPresetByName ("Resonant Filter Sweep");

            const int settle = (int) (0.5 * rate), length = (int) rate;
            auto signal = sine (toneHz, rate, settle + length, toneAmplitude);
            h.process (signal);

            double worst = -300.0, worstHz = 0.0;
            const double blockRate = rate / block;
            for (int k = 1; k * blockRate < 20000.0; ++k)
            {
                const double hz = k * blockRate;
                if (std::abs (hz - toneHz) < 20.0)
                    continue;
                const double db = lineLevelDb (signal.getReadPointer (0, settle), length, rate, hz, toneAmplitude);
                if (db > worst)
                {
                    worst = db;
                    worstHz = hz;
                }
            }

            worstOverall = juce::jmax (worstOverall, worst);
            std::printf ("CLICK DeltaHeldOn     factor %d block %3d: %7.1f dB at %.2f Hz\n", factor, block, worst, worstHz);
            EXPECT_LE (worst, -90.0) << "factor " << factor << ", block " << block << ", at " << worstHz << " Hz";
        }

    std::printf ("CLICK DeltaHeldOn     worst %7.1f dB\n", worstOverall);
}
} // namespace
