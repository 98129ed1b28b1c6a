#include "Analysis.h"
#include "HostFixture.h"

#include <cmath>
#include <complex>

// A morph sweep heard as a listener hears it: a steady 1 kHz sine through a resonant preset
// while the host automates Morph from 0 to 127. Moving filters only reshape the tone (its level
// and phase, so sidebands close to 1 kHz); a coefficient that jumps instead of gliding is a
// click, and a click is broadband. Everything the output carries above 2.5 kHz is therefore
// what the sweep added, and it has to stay far below the tone.
namespace
{
using namespace VaroHostTest;
using namespace VaroAnalysis;

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double toneHz = 1000.0;
constexpr float toneAmplitude = 0.25f;   // the preset's +10 dB resonance stays clear of the safety clipper
constexpr double splitHz = 2500.0;

void fftInPlace (std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto w = std::polar (1.0, -juce::MathConstants<double>::twoPi / (double) len);

        for (size_t start = 0; start < n; start += len)
        {
            std::complex<double> wk (1.0, 0.0);

            for (size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const auto a = x[start + k];
                const auto b = x[start + k + len / 2] * wk;
                x[start + k] = a + b;
                x[start + k + len / 2] = a - b;
            }
        }
    }
}

constexpr int taper = 2400;   // 50 ms raised-cosine ends: the tone's leakage falls far below the limit by 2.5 kHz

/** The peak of everything above the split frequency, relative to the tone's amplitude (in dB):
    one FFT of x[0..n) with raised-cosine ends, split into the part below and above 2.5 kHz, each
    transformed back. Both are read between the tapers. */
double peakAboveSplitDb (const float* x, int n)
{
    size_t size = 1;
    while (size < (size_t) n)
        size <<= 1;

    std::vector<std::complex<double>> spectrum (size);

    for (int i = 0; i < n; ++i)
    {
        const int edge = juce::jmin (i, n - 1 - i);
        const double w = edge >= taper ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * edge / taper);
        spectrum[(size_t) i] = w * (double) x[i];
    }

    fftInPlace (spectrum);

    // Bins k and size - k are the two halves of one real frequency.
    const size_t splitBin = (size_t) std::ceil (splitHz * (double) size / rate);
    auto low = spectrum, high = spectrum;

    for (size_t k = 0; k < size; ++k)
    {
        const size_t folded = juce::jmin (k, size - k);
        (folded < splitBin ? high : low)[k] = 0.0;
    }

    // The inverse transform through the forward one: conj (fft (conj (X))) / size.
    auto inverse = [size] (std::vector<std::complex<double>>& v)
    {
        for (auto& c : v) c = std::conj (c);
        fftInPlace (v);
        for (auto& c : v) c = std::conj (c) / (double) size;
    };
    inverse (low);
    inverse (high);

    double lowSquares = 0.0, highPeak = 0.0;

    for (int i = taper; i < n - taper; ++i)
    {
        lowSquares += std::norm (low[(size_t) i].real());
        highPeak = juce::jmax (highPeak, std::abs (high[(size_t) i].real()));
    }

    const double toneAmplitude = std::sqrt (2.0 * lowSquares / (double) (n - 2 * taper));
    return 20.0 * std::log10 (juce::jmax (highPeak, 1.0e-30) / toneAmplitude);
}

struct SweepCase
{
    const char* name;
    double seconds;
};

void PrintTo (const SweepCase& c, std::ostream* os) { *os << c.seconds << " s"; }

class MorphSweep : public ::testing::TestWithParam<SweepCase>
{
protected:
    /** The output of the sweep: settled at 0 first, the sweep itself, then its last ramps. */
    static juce::AudioBuffer<float> renderSweep (double sweepSeconds, int& sweepStart, int& sweepEnd)
    {
        auto plugin = loadPrepared (rate, block, { { "oversamplingFactor", "Off" }, { "morph", "0" } },
                                    [] (juce::AudioPluginInstance& p)
                                    {
                                        juce::StringPairArray a;
                                        a.set ("currentPresetName", "Resonant Filter Sweep");
                                        juce::String error;
                                        EXPECT_TRUE (VaroHost::setStateAttributes (p, a, error)) << error;
                                    });
        if (plugin == nullptr)
            return {};

        auto xml = VaroHost::stateAsXml (*plugin);
        EXPECT_TRUE (xml != nullptr && xml->getStringAttribute ("currentPresetName") == "Resonant Filter Sweep");

        const int settle = (int) (0.25 * rate);   // from the first block's start-up to a steady tone
        const int sweep = (int) (sweepSeconds * rate);
        const int tail = (int) (0.1 * rate);
        sweepStart = settle - taper;
        sweepEnd = settle + sweep + tail;

        auto& morph = param (*plugin, "morph");
        VaroHost::RenderOptions options;
        options.beforeBlock = [&morph, settle, sweep] (juce::int64 start, int)
        {
            const double t = juce::jlimit (0.0, 1.0, (double) (start - settle) / (double) sweep);
            morph.setValueNotifyingHost (morph.getValueForText (juce::String (juce::roundToInt (127.0 * t))));
        };

        const auto input = sines ({ toneHz }, toneAmplitude, 2, sweepEnd, rate);
        return renderBlocks (*plugin, input, block, options);
    }
};

TEST_P (MorphSweep, AddsNothingAudibleAboveTheTone)
{
    int from = 0, to = 0;
    const auto out = renderSweep (GetParam().seconds, from, to);
    ASSERT_EQ (out.getNumSamples(), to);
    ASSERT_TRUE (scan (out).clean()) << describe (scan (out));

    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        const auto db = peakAboveSplitDb (out.getReadPointer (ch, from), to - from);
        RecordProperty ("peakAboveToneDb" + std::to_string (ch), std::to_string (db));
        EXPECT_LE (db, -50.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Host, MorphSweep,
                          ::testing::Values (SweepCase { "half_second", 0.5 }, SweepCase { "eight_seconds", 8.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The measurement itself: a steady tone alone reads far below the limit, and the same tone with
// one 0.1 dB step in its level (one stair of a 0.1 dB gain grid) reads above it.
TEST (MorphSweepMeasure, SeparatesASteadyToneFromOneStairInItsLevel)
{
    const int n = (int) (0.5 * rate);
    auto tone = sines ({ toneHz }, toneAmplitude, 1, n, rate);
    EXPECT_LT (peakAboveSplitDb (tone.getReadPointer (0), n), -90.0);

    // At a crest of the tone (12 samples is a quarter period after a zero crossing).
    const auto stair = (float) std::pow (10.0, 0.1 / 20.0);

    for (int i = n / 2 + 12; i < n; ++i)
        tone.setSample (0, i, tone.getSample (0, i) * stair);

    EXPECT_GT (peakAboveSplitDb (tone.getReadPointer (0), n), -50.0);
}
} // namespace
