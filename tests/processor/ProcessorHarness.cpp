/*
 * Helpers that drive the plugin processor in-process the way a host does, and measure what it
 * produces. A test builds a Harness and calls prepare to fix the bus layout, rate and maximum
 * block. It then uses set to move parameters, and process or settle to push audio through in
 * blocks no longer than blockSize; both rely on prepare having run first. The free functions make
 * repeatable signals (sine, seeded noise) and check results: amplitudeAt fits one frequency by
 * least squares, allFinite scans for NaN or infinity, and sameBands compares band lists field by
 * field.
 */
#include "ProcessorHarness.h"

namespace VaroTest
{
void Harness::prepare (double sampleRate, int block, int mainChannels, int sidechainChannels)
{
    // Stored so process splits buffers into blocks no larger than the size prepareToPlay is given
    // below.
    blockSize = block;
    auto layout = processor.getBusesLayout();
    const auto main = mainChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.getReference (0) = main;
    layout.outputBuses.getReference (0) = main;
    // Input bus 1 is the sidechain: 0 channels disables it, 1 makes it mono and any other count
    // stereo; the main input and output share one set.
    layout.inputBuses.getReference (1) = sidechainChannels == 0   ? juce::AudioChannelSet::disabled()
                                         : sidechainChannels == 1 ? juce::AudioChannelSet::mono()
                                                                  : juce::AudioChannelSet::stereo();
    // The layout is accepted before the rate and block are set, so prepareToPlay sees the final
    // channel counts.
    EXPECT_TRUE (processor.setBusesLayout (layout));
    processor.setRateAndBufferSizeDetails (sampleRate, block);
    processor.prepareToPlay (sampleRate, block);
}

void Harness::set (const juce::String& id, float plainValue)
{
    auto* param = processor.valueTreeState.getParameter (id);
    // ASSERT_NE only returns from this helper, so a missing id fails the test but the caller keeps
    // running.
    ASSERT_NE (param, nullptr) << id;
    // Hosts send normalized values, so the plain value goes through the parameter's own range
    // first.
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

void Harness::process (juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        // The view points into the caller's channels at offset start, so processing is in place
        // and the caller's buffer ends up holding the output; 48000 samples at 512 give 93 full
        // blocks and a last one of 384.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processor.processBlock (view, midi);
    }
}

void Harness::settle (double seconds)
{
    // Sized to the wider of the input and output totals, sidechain included, so every channel the
    // processor reads or writes exists.
    const int channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    // Uses the rate set by prepare: 0.2 s at 48000 Hz is 9600 samples.
    juce::AudioBuffer<float> silence (channels, (int) (seconds * processor.getSampleRate()));
    silence.clear();
    process (silence);
}

bool Harness::logContains (const juce::StringArray& lines, const juce::String& text) const
{
    return lines.contains (text);
}

juce::AudioBuffer<float> sine (double hz, double sampleRate, int numSamples, float amplitude, int channels)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // Every channel gets the same value, starting at phase zero.
        const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate);
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, v);
    }
    return b;
}

juce::AudioBuffer<float> noise (int numSamples, float amplitude, int channels, int seed)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    // Seeded generator, so one seed always gives the same buffer; channels are filled one after
    // another and so differ, each sample uniform in [-amplitude, amplitude).
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

double amplitudeAt (const float* data, int numSamples, double hz, double sampleRate)
{
    // Fits the data as a·sin + b·cos at hz; these sums are the normal equations of that
    // least-squares fit.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double w = juce::MathConstants<double>::twoPi * hz * i / sampleRate;
        const double s = std::sin (w), c = std::cos (w);
        ss += s * s; cc += c * c; sc += s * c;
        ys += data[i] * s; yc += data[i] * c;
    }
    // Solved by Cramer's rule, which needs det nonzero, i.e. enough samples for sine and cosine to
    // differ; the result is the fitted peak amplitude sqrt(a² + b²).
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return std::sqrt (a * a + b * b);
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}
bool sameBands (const juce::Array<Varo::EqPoint>& a, const juce::Array<Varo::EqPoint>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].freq != b[i].freq || a[i].q != b[i].q || a[i].gain != b[i].gain || a[i].drive != b[i].drive
            || a[i].satType != b[i].satType)
            return false;
    return true;
}
} // namespace VaroTest
