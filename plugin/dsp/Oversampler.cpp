#include "plugin/dsp/Oversampler.h"

#include "plugin/dsp/Vec4.h"

#if (defined (__GNUC__) || defined (__clang__)) && (defined (__x86_64__) || defined (__i386__))
 #include <immintrin.h>
 #define VARO_FIR_AVX 1
#else
 #define VARO_FIR_AVX 0
#endif

namespace Varo
{
using namespace simd;

namespace
{
    // out[i] = sum over j of (line[i + j] + line[i + span - j]) x taps[j], from zero, in
    // ascending j, for i in 0..n-1: several outputs at once in the lanes of a register, each lane
    // with the operations of one output computed alone (no fused multiply-add).
    void symmetricSumsPortable (const float* line, const float* taps, size_t numTaps, size_t span,
                                float* out, size_t from, size_t n) noexcept
    {
        size_t i = from;

        for (; i + 4 <= n; i += 4)
        {
            auto sum = zero();

            for (size_t j = 0; j < numTaps; ++j)
                sum = sum + (load (line + i + j) + load (line + i + span - j)) * broadcast (taps[j]);

            store (out + i, sum);
        }

        for (; i < n; ++i)
        {
            float sum = 0.0f;

            for (size_t j = 0; j < numTaps; ++j)
                sum += (line[i + j] + line[i + span - j]) * taps[j];

            out[i] = sum;
        }
    }

   #if VARO_FIR_AVX
    __attribute__ ((target ("avx")))
    void symmetricSumsAvx (const float* line, const float* taps, size_t numTaps, size_t span, float* out, size_t n) noexcept
    {
        size_t i = 0;

        for (; i + 8 <= n; i += 8)
        {
            auto sum = _mm256_setzero_ps();

            for (size_t j = 0; j < numTaps; ++j)
            {
                const auto pair = _mm256_add_ps (_mm256_loadu_ps (line + i + j), _mm256_loadu_ps (line + i + span - j));
                sum = _mm256_add_ps (sum, _mm256_mul_ps (pair, _mm256_set1_ps (taps[j])));
            }

            _mm256_storeu_ps (out + i, sum);
        }

        // Leaving the upper halves of the registers in use would slow every later SSE
        // instruction on this thread (the caller's, the host's) until something clears them.
        _mm256_zeroupper();
        symmetricSumsPortable (line, taps, numTaps, span, out, i, n);
    }

    // Settled during static initialisation, not on the audio thread's first call.
    const bool cpuHasAvx = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();
   #endif

    void symmetricSums (const float* line, const std::vector<float>& taps, size_t span, float* out, size_t n) noexcept
    {
       #if VARO_FIR_AVX
        if (cpuHasAvx)
            return symmetricSumsAvx (line, taps.data(), taps.size(), span, out, n);
       #endif

        symmetricSumsPortable (line, taps.data(), taps.size(), span, out, 0, n);
    }
} // namespace

/** One 2x stage. A half-band filter's taps are zero at every other position but its centre, so
    each direction keeps only the samples that meet a non-zero tap: a line of the even-position
    samples (the newest last) for the symmetric taps, and the centre tap's samples.

    Each line holds the history the filter needs followed by the block being processed; the
    history is moved once per block instead of once per sample. */
class Oversampler::Stage
{
public:
    Stage (size_t channels, float twUp, float dbUp, float twDown, float dbDown)
        : numChannels (channels)
    {
        auto up = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (twUp, dbUp);
        auto down = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (twDown, dbDown);
        orderUp = up->getFilterOrder();
        orderDown = down->getFilterOrder();
        setTaps (*up, tapsUp, centreUp, spanUp);
        setTaps (*down, tapsDown, centreDown, spanDown);

        // The centre tap of the upsampler reads the line this far from its start; the
        // downsampler's centre-tap samples wait this many input samples.
        centreOffsetUp = (spanUp + 1) / 2;
        centreDelayDown = (spanDown + 1) / 2;
    }

    float getLatencyInSamples() const noexcept { return (float) (orderUp + orderDown) * 0.5f; }

    void initProcessing (size_t maximumInputSamples)
    {
        maxInput = maximumInputSamples;
        buffer.setSize ((int) numChannels, (int) (maximumInputSamples * 2), false, false, true);

        scratch.assign (maximumInputSamples, 0.0f);
        lineUp.assign (numChannels, std::vector<float> ((size_t) spanUp + maximumInputSamples, 0.0f));
        lineDown.assign (numChannels, std::vector<float> ((size_t) spanDown + maximumInputSamples, 0.0f));
        centreLineDown.assign (numChannels, std::vector<float> (centreDelayDown + maximumInputSamples, 0.0f));
    }

    void reset() noexcept
    {
        buffer.clear();

        for (auto* lines : { &lineUp, &lineDown, &centreLineDown })
            for (auto& line : *lines)
                std::fill (line.begin(), line.end(), 0.0f);
    }

    juce::dsp::AudioBlock<float> processed (size_t numSamples) noexcept
    {
        return juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, numSamples);
    }

    void processUp (const juce::dsp::AudioBlock<const float>& input) noexcept
    {
        const auto n = input.getNumSamples();
        float* sums = scratch.data();

        for (size_t ch = 0; ch < input.getNumChannels(); ++ch)
        {
            const float* x = input.getChannelPointer (ch);
            float* out = buffer.getWritePointer ((int) ch);
            float* line = lineUp[ch].data();

            // The newest sample of step i is line[i + span].
            for (size_t i = 0; i < n; ++i)
                line[spanUp + i] = 2 * x[i];

            symmetricSums (line, tapsUp, spanUp, sums, n);

            for (size_t i = 0; i < n; ++i)
            {
                out[2 * i] = sums[i];
                out[2 * i + 1] = line[i + centreOffsetUp] * centreUp;
            }

            std::copy (line + n, line + n + spanUp, line);
        }
    }

    void processDown (juce::dsp::AudioBlock<float>& output) noexcept
    {
        const auto n = output.getNumSamples();

        for (size_t ch = 0; ch < output.getNumChannels(); ++ch)
        {
            const float* in = buffer.getReadPointer ((int) ch);
            float* y = output.getChannelPointer (ch);
            float* line = lineDown[ch].data();
            float* centre = centreLineDown[ch].data();

            for (size_t i = 0; i < n; ++i)
            {
                line[spanDown + i] = in[2 * i];
                centre[centreDelayDown + i] = in[2 * i + 1];
            }

            symmetricSums (line, tapsDown, spanDown, y, n);

            for (size_t i = 0; i < n; ++i)
                y[i] += centre[i] * centreDown;

            std::copy (line + n, line + n + spanDown, line);
            std::copy (centre + n, centre + n + centreDelayDown, centre);
        }
    }

private:
    // The taps at even positions below the centre, the centre tap, and the number of
    // even-position samples the filter spans less one.
    static void setTaps (const juce::dsp::FIR::Coefficients<float>& c, std::vector<float>& taps, float& centre, size_t& span)
    {
        const auto* fir = c.getRawCoefficients();
        const auto N = c.getFilterOrder() + 1;
        const auto half = N / 2;
        jassert (N % 4 == 3);   // a half-band design: the centre sits at an odd position

        taps.clear();
        for (size_t k = 0; k < half; k += 2)
            taps.push_back (fir[k]);

        centre = fir[half];
        span = (N - 1) / 2;
    }

    size_t numChannels, maxInput = 0;
    size_t orderUp = 0, orderDown = 0;
    std::vector<float> tapsUp, tapsDown;
    float centreUp = 0.0f, centreDown = 0.0f;
    size_t spanUp = 0, spanDown = 0, centreOffsetUp = 0, centreDelayDown = 0;
    std::vector<std::vector<float>> lineUp, lineDown, centreLineDown;
    std::vector<float> scratch;
    juce::AudioBuffer<float> buffer;
};

//==============================================================================
Oversampler::Oversampler (size_t channels, size_t factorExponent)
    : numChannels (channels), factor ((size_t) 1 << factorExponent)
{
    jassert (factorExponent >= 1 && factorExponent <= 4 && channels > 0);

    // The stages of the framework's oversampler for these settings.
    for (size_t n = 0; n < factorExponent; ++n)
    {
        const auto twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        stages.push_back (std::make_unique<Stage> (channels, twUp, -90.0f + 10.0f * (float) n,
                                                   twDown, -75.0f + 10.0f * (float) n));
    }
}

Oversampler::~Oversampler() = default;

float Oversampler::uncompensatedLatency() const noexcept
{
    float latency = 0.0f;
    size_t order = 1;

    for (const auto& stage : stages)
    {
        order *= 2;
        latency += stage->getLatencyInSamples() / (float) order;
    }

    return latency;
}

float Oversampler::getLatencyInSamples() const noexcept
{
    return uncompensatedLatency() + fractionalDelay;
}

void Oversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    auto samples = maximumNumberOfSamplesBeforeOversampling;

    for (auto& stage : stages)
    {
        stage->initProcessing (samples);
        samples *= 2;
    }

    delay.prepare ({ 0.0, (juce::uint32) maximumNumberOfSamplesBeforeOversampling, (juce::uint32) numChannels });

    const auto latency = uncompensatedLatency();
    fractionalDelay = 1.0f - (latency - std::floor (latency));

    if (juce::approximatelyEqual (fractionalDelay, 1.0f))
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;

    delay.setDelay (fractionalDelay);
    isReady = true;
    reset();
}

void Oversampler::reset() noexcept
{
    if (isReady)
        for (auto& stage : stages)
            stage->reset();

    delay.reset();
}

juce::dsp::AudioBlock<float> Oversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    if (! isReady)
        return {};

    stages.front()->processUp (inputBlock);
    auto block = stages.front()->processed (inputBlock.getNumSamples() * 2);

    for (size_t i = 1; i < stages.size(); ++i)
    {
        stages[i]->processUp (block);
        block = stages[i]->processed (block.getNumSamples() * 2);
    }

    return block;
}

void Oversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    if (! isReady)
        return;

    auto numSamples = outputBlock.getNumSamples();

    for (size_t n = 0; n + 1 < stages.size(); ++n)
        numSamples *= 2;

    for (size_t n = stages.size() - 1; n > 0; --n)
    {
        auto block = stages[n - 1]->processed (numSamples);
        stages[n]->processDown (block);
        numSamples /= 2;
    }

    stages.front()->processDown (outputBlock);

    if (fractionalDelay > 0.0f)
    {
        auto context = juce::dsp::ProcessContextReplacing<float> (outputBlock);
        delay.process (context);
    }
}
} // namespace Varo
