/*
 * Double-precision measurements on float audio, all stateless. scan and accumulate check samples
 * for NaN, Inf and subnormals and track the peak. toneAmplitudes fits a DC term plus a cosine/sine
 * pair per frequency by least squares, building the normal equations and handing them to the
 * private solve. responseAt evaluates an impulse response's spectrum at one frequency with a
 * rotating phasor; extremumFrequency sweeps it over a logarithmic grid. biquadResponse and
 * windowedToneAmplitude give an analytic reference and a single Hann-windowed DFT bin.
 */
#include "Analysis.h"

#include <cfloat>
#include <cmath>
#include <sstream>

namespace VaroAnalysis
{
// NaN and Inf are counted apart and left out of the peak, so one bad sample cannot hide in maxAbs.
// The peak is taken over every channel.
SampleScan scan (const juce::AudioBuffer<float>& buffer)
{
    SampleScan s;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = x[i];
            if (std::isnan (v))
                ++s.nans;
            else if (std::isinf (v))
                ++s.infinities;
            else
            {
                // Zero is excluded because its magnitude is also below FLT_MIN, the smallest
                // normal float.
                if (v != 0.0f && std::abs (v) < FLT_MIN)
                    ++s.subnormals;
                s.maxAbs = std::max (s.maxAbs, (double) std::abs (v));
            }
        }
    }
    return s;
}

// Counts add and the peak takes the larger, so scanning blocks one by one and accumulating gives
// the same totals as one scan of the whole signal.
void accumulate (SampleScan& total, const SampleScan& more)
{
    total.nans += more.nans;
    total.infinities += more.infinities;
    total.subnormals += more.subnormals;
    total.maxAbs = std::max (total.maxAbs, more.maxAbs);
}

std::string describe (const SampleScan& s)
{
    std::ostringstream out;
    out << s.nans << " NaN, " << s.infinities << " Inf, " << s.subnormals << " subnormal, peak " << s.maxAbs;
    return out.str();
}

double toDb (double linear) { return 20.0 * std::log10 (std::max (linear, 1.0e-30)); }

// Squares are summed in double, so long float runs do not lose precision. An empty or negative
// length reads as 0.
double rms (const float* x, int n)
{
    if (n <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / n);
}

// A strict greater-than keeps the earliest of equal peaks. For n <= 0 it still returns 0.
int argmaxAbs (const float* x, int n)
{
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}

double maxAbsDifference (const float* a, const float* b, int n)
{
    double worst = 0.0;
    for (int i = 0; i < n; ++i)
        worst = std::max (worst, std::abs ((double) a[i] - (double) b[i]));
    return worst;
}

namespace
{
    // Solves m x = v in place (Gaussian elimination with partial pivoting); m is size x size.
    std::vector<double> solve (std::vector<double> m, std::vector<double> v, int size)
    {
        // The matrix is row-major (entry r, c at r * size + c). A zero pivot column is skipped,
        // and back substitution then sets that unknown to 0. A singular system, such as one
        // frequency listed twice, therefore yields a zero coefficient instead of a division by
        // zero.
        for (int col = 0; col < size; ++col)
        {
            int pivot = col;
            for (int r = col + 1; r < size; ++r)
                if (std::abs (m[(size_t) (r * size + col)]) > std::abs (m[(size_t) (pivot * size + col)]))
                    pivot = r;
            if (pivot != col)
            {
                for (int c = 0; c < size; ++c)
                    std::swap (m[(size_t) (col * size + c)], m[(size_t) (pivot * size + c)]);
                std::swap (v[(size_t) col], v[(size_t) pivot]);
            }
            const double d = m[(size_t) (col * size + col)];
            if (d == 0.0)
                continue;
            for (int r = col + 1; r < size; ++r)
            {
                const double f = m[(size_t) (r * size + col)] / d;
                for (int c = col; c < size; ++c)
                    m[(size_t) (r * size + c)] -= f * m[(size_t) (col * size + c)];
                v[(size_t) r] -= f * v[(size_t) col];
            }
        }
        std::vector<double> x ((size_t) size, 0.0);
        // Back substitution runs from the last row up, since each row needs only the unknowns
        // after it.
        for (int r = size - 1; r >= 0; --r)
        {
            double sum = v[(size_t) r];
            for (int c = r + 1; c < size; ++c)
                sum -= m[(size_t) (r * size + c)] * x[(size_t) c];
            const double d = m[(size_t) (r * size + r)];
            x[(size_t) r] = d != 0.0 ? sum / d : 0.0;
        }
        return x;
    }
} // namespace

// Each sample's regressor row is [1, cos f0, sin f0, cos f1, sin f1, ...]. With k = 2, for
// example, there are 5 unknowns and a 25-entry normal matrix. A tone a cos + b sin has amplitude
// hypot (a, b), which is what is returned per frequency; the DC coefficient is dropped.
std::vector<double> toneAmplitudes (const float* x, int n, double sampleRate, const std::vector<double>& frequencies)
{
    const int k = (int) frequencies.size();
    const int size = 2 * k + 1;
    std::vector<double> normal ((size_t) (size * size), 0.0), rhs ((size_t) size, 0.0), row ((size_t) size);

    for (int i = 0; i < n; ++i)
    {
        row[0] = 1.0;
        for (int j = 0; j < k; ++j)
        {
            // The phase is computed from i directly, so no rounding builds up over long inputs.
            const double phase = juce::MathConstants<double>::twoPi * frequencies[(size_t) j] * i / sampleRate;
            row[(size_t) (1 + 2 * j)] = std::cos (phase);
            row[(size_t) (2 + 2 * j)] = std::sin (phase);
        }
        for (int r = 0; r < size; ++r)
        {
            rhs[(size_t) r] += row[(size_t) r] * x[i];
            // Only the upper triangle is summed; the matrix is symmetric, so the lower half is
            // mirrored from it afterwards.
            for (int c = r; c < size; ++c)
                normal[(size_t) (r * size + c)] += row[(size_t) r] * row[(size_t) c];
        }
    }
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < r; ++c)
            normal[(size_t) (r * size + c)] = normal[(size_t) (c * size + r)];

    const auto coefficients = solve (normal, rhs, size);
    std::vector<double> amplitudes ((size_t) k);
    for (int j = 0; j < k; ++j)
        amplitudes[(size_t) j] = std::hypot (coefficients[(size_t) (1 + 2 * j)], coefficients[(size_t) (2 + 2 * j)]);
    return amplitudes;
}

double toneAmplitude (const float* x, int n, double sampleRate, double frequency)
{
    return toneAmplitudes (x, n, sampleRate, { frequency })[0];
}

// Sums h[i] * e^(-j w i), multiplying the rotor by one step per sample. For example, 1 kHz at 48
// kHz gives w of about 0.1309 rad per sample.
std::complex<double> responseAt (const float* h, int n, double sampleRate, double frequency)
{
    const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const std::complex<double> step (std::cos (w), -std::sin (w));
    std::complex<double> rotor (1.0, 0.0), sum (0.0, 0.0);
    for (int i = 0; i < n; ++i)
    {
        sum += (double) h[i] * rotor;
        rotor *= step;
        if ((i & 1023) == 1023)
            rotor = std::polar (1.0, -w * (i + 1)); // keeps the rotor on the unit circle
    }
    return sum;
}

// Not normalised, so a0 stays in the denominator. At 0 Hz both delay terms are 1, giving (b0 + b1
// + b2) / (a0 + a1 + a2).
std::complex<double> biquadResponse (const std::array<double, 6>& c, double sampleRate, double frequency)
{
    const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const auto z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return (c[0] + c[1] * z1 + c[2] * z2) / (c[3] + c[4] * z1 + c[5] * z2);
}

// Uses a 2-cent grid: 20 Hz to 20 kHz gives ceil (11959 / 2) = 5980 steps, each a full responseAt
// over n samples. Because of the ceil, the last grid point can lie slightly above high. A dip is
// found by negating the dB values, so one maximum search serves both cases.
double extremumFrequency (const float* h, int n, double sampleRate, double low, double high, bool findPeak)
{
    constexpr double centsPerStep = 2.0;
    const int steps = (int) std::ceil (1200.0 * std::log2 (high / low) / centsPerStep);
    auto frequencyAt = [&] (double step) { return low * std::pow (2.0, step * centsPerStep / 1200.0); };
    auto levelAt = [&] (double step)
    {
        const double db = toDb (std::abs (responseAt (h, n, sampleRate, frequencyAt (step))));
        return findPeak ? db : -db;
    };

    std::vector<double> levels ((size_t) steps + 1);
    int best = 0;
    for (int i = 0; i <= steps; ++i)
    {
        levels[(size_t) i] = levelAt (i);
        // A strict greater-than keeps the lowest of equal levels.
        if (levels[(size_t) i] > levels[(size_t) best])
            best = i;
    }
    // A maximum at either end of the grid has no neighbour on one side, so it is returned
    // unrefined.
    if (best == 0 || best == steps)
        return frequencyAt (best);

    const double a = levels[(size_t) best - 1], b = levels[(size_t) best], c = levels[(size_t) best + 1];
    const double denominator = a - 2.0 * b + c;
    // A flat top (denominator 0) gets no offset. Otherwise the parabola vertex is clamped to half
    // a step around the best point.
    const double offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return frequencyAt (best + juce::jlimit (-0.5, 0.5, offset));
}
// The Hann window 0.5 - 0.5 cos (2 pi i / n) is applied to a single DFT bin. A tone of amplitude A
// at this frequency contributes A / 2 times the window sum, so 2 |sum| / windowSum recovers A.
double windowedToneAmplitude (const float* x, int n, double sampleRate, double frequency)
{
    const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    std::complex<double> sum (0.0, 0.0), rotation (1.0, 0.0);
    const auto step = std::polar (1.0, -w);
    double windowSum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / n);
        sum += window * (double) x[i] * rotation;
        windowSum += window;
        rotation *= step;
        if ((i & 1023) == 1023)
            rotation = std::polar (1.0, -w * (i + 1)); // keeps the rotation exact over long windows
    }
    return 2.0 * std::abs (sum) / windowSum;
}
} // namespace VaroAnalysis
