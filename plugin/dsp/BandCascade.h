#pragma once

#include "plugin/dsp/Saturation.h"

#include <array>

namespace Varo
{
inline constexpr int maxEqBands = 24;

/** Normalised second-order coefficients (a0 divided out), in the framework's order. */
struct PeakCoefficients
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

/** What the band cascade needs for one stretch of samples: the bands in use, their filter
    coefficients and their drive stages, all held constant over the stretch. */
struct CascadePlan
{
    int numBands = 0;
    bool anyDrive = false;
    std::array<PeakCoefficients, maxEqBands> coefficients {};
    std::array<DriveSettings, maxEqBands> drive {};
};

/** Running memory of the peak filters (transposed direct form II), [band][channel]. */
struct CascadeState
{
    alignas (16) float s1[maxEqBands * 2] {};
    alignas (16) float s2[maxEqBands * 2] {};

    void clear() noexcept;
    void clearBand (int band) noexcept;

    /** Clears the memory of every band whose memory is not finite; returns true if any was. */
    bool resetNonFinite (int numBands) noexcept;

    /** Flushes values too small to matter to zero, as the framework's filters do after a block. */
    void snapToZero (int numBands) noexcept;
};

/** Drive stage then peak filter of every band in use, band after band, on one channel (ch1
    null) or two, in place. With withDrive false the drive stages are skipped. */
void runCascade (const CascadePlan& plan, CascadeState& state,
                 float* ch0, float* ch1, int numSamples, bool withDrive) noexcept;

/** Peak filters only, gliding: numBands bands whose coefficients change every subBlock samples,
    table[(sample / subBlock) * maxEqBands + band]; the same samples as the per-sub-block cascade
    without drive stages, computed in one pass (subBlock a power of two for the fast schedule). */
void runGlidingCascade (const PeakCoefficients* table, int numBands, CascadeState& state,
                        float* ch0, float* ch1, int numSamples, int subBlock) noexcept;

/** The drive stages of all bands in use, band 0 first, and no filters: each channel in place. */
void runDriveStages (const CascadePlan& plan, float* const* channels, int numChannels, int numSamples) noexcept;

bool allFinite (const float* data, int numSamples) noexcept;
void replaceNonFinite (float* data, int numSamples) noexcept;

namespace detail
{
    // The two cascade schedules, exposed so the tests can hold each to the same reference.
    void runCascadeSerial (const CascadePlan&, CascadeState&, float* ch0, float* ch1, int numSamples, bool withDrive) noexcept;
    void runCascadeSkewed (const CascadePlan&, CascadeState&, float* ch0, float* ch1, int numSamples, bool withDrive) noexcept;
} // namespace detail
} // namespace Varo
