/*
 * Runs a chain of second-order peak filters, each optionally preceded by a drive (saturation)
 * stage, over one or two channels in place, carrying the filter memory between calls in a
 * CascadeState laid out as [band * 2 + channel]. runCascade chooses between a per-sample serial
 * loop and a skewed schedule that packs two bands and both channels into each four-lane register
 * and staggers the bands by one sample. Both schedules load the state first, filter, then write it
 * back, so every block continues where the last one ended. runGlidingCascade does the same for
 * coefficients that change every sub-block. runDriveStages applies the drive curves alone through
 * a table of type-specialised span functions, using an AVX table when the processor supports it.
 * allFinite and replaceNonFinite check and clean sample buffers.
 */
#include "plugin/dsp/BandCascade.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if (defined (__GNUC__) || defined (__clang__)) && (defined (__x86_64__) || defined (__i386__))
 #include <immintrin.h>
 // Set only where GCC or Clang targets x86, since the eight-lane path relies on their per-function
 // target attribute and CPU-detection builtins.
 #define VARO_DRIVE_AVX 1
 // Lets single functions use AVX instructions while the rest of the file is built for the baseline
 // instruction set; cpuHasAvx decides at run time whether those functions are ever called.
 #define VARO_AVX __attribute__ ((target ("avx")))
#else
 #define VARO_DRIVE_AVX 0
#endif

namespace Varo
{
using namespace simd;

// Zeroes the memory of all maxEqBands bands, not just those in use.
void CascadeState::clear() noexcept
{
    for (auto& v : s1) v = 0.0f;
    for (auto& v : s2) v = 0.0f;
}

void CascadeState::clearBand (int band) noexcept
{
    // Clears both channels of the band, so a stereo band is always reset as a whole.
    s1[2 * band] = s1[2 * band + 1] = 0.0f;
    s2[2 * band] = s2[2 * band + 1] = 0.0f;
}

bool CascadeState::resetNonFinite (int numBands) noexcept
{
    // Reports whether any band was cleared, so the caller can tell that the filters were reset.
    bool any = false;

    for (int b = 0; b < numBands; ++b)
    {
        // One non-finite value among the band's four memory values is enough to clear the band,
        // because a NaN in either state feeds into both on the next sample.
        if (std::isfinite (s1[2 * b]) && std::isfinite (s1[2 * b + 1])
             && std::isfinite (s2[2 * b]) && std::isfinite (s2[2 * b + 1]))
            continue;

        clearBand (b);
        any = true;
    }

    return any;
}

void CascadeState::snapToZero (int numBands) noexcept
{
    for (int i = 0; i < 2 * numBands; ++i)
    {
        // Written as a negated range test so NaN, which fails both comparisons, is also set to
        // zero: 5e-9 becomes 0, while -2e-8 is kept.
        if (! (s1[i] < -1.0e-8f || s1[i] > 1.0e-8f)) s1[i] = 0.0f;
        if (! (s2[i] < -1.0e-8f || s2[i] > 1.0e-8f)) s2[i] = 0.0f;
    }
}

namespace
{
    // Drive stage with the curves chosen per lane (the lanes of one register may belong to
    // different bands). Only the curves some lane uses are evaluated.
    struct LaneDrive
    {
        // Each member holds one value per lane; with the skewed schedule lanes 0 and 1 are the two
        // channels of the lower band and lanes 2 and 3 those of the upper band.
        Vec4 gain, makeUp, weightA, weightB, active;
        // Lane masks: isA[c] is set in the lanes whose typeA is c + 1, and isB[c] likewise for
        // typeB.
        Vec4 isA[4], isB[4];
        // One bit per curve type that an active lane uses, so apply only computes curves that at
        // least one lane needs.
        uint32_t curvesUsed = 0;
        bool anyActive = false;

        // Takes four lane pointers; a null pointer (the lanes of a missing upper band) falls back
        // to a default DriveSettings, and any lane that is not active is returned unchanged by
        // apply.
        void set (const DriveSettings* lanes[4]) noexcept
        {
            float g[4], m[4], wa[4], wb[4], act[4], ia[4][4], ib[4][4];
            curvesUsed = 0;
            anyActive = false;

            for (int l = 0; l < 4; ++l)
            {
                const DriveSettings idle;
                const auto& d = lanes[l] != nullptr ? *lanes[l] : idle;
                g[l] = d.gain;
                m[l] = d.makeUp;
                wa[l] = d.weightA;
                wb[l] = d.weightB;
                act[l] = d.active ? 1.0f : 0.0f;

                for (int c = 0; c < 4; ++c)
                {
                    // An inactive lane gets no curve mask at all, and a type outside 1 to 4
                    // matches none, leaving that lane's curve input unchanged.
                    ia[c][l] = (d.active && d.typeA == c + 1) ? 1.0f : 0.0f;
                    ib[c][l] = (d.active && d.typeB == c + 1) ? 1.0f : 0.0f;
                }

                if (d.active)
                {
                    anyActive = true;
                    curvesUsed |= (1u << d.typeA) | (1u << d.typeB);
                }
            }

            gain = load (g);
            makeUp = load (m);
            weightA = load (wa);
            weightB = load (wb);
            // Built as comparisons against zero so the 1.0 and 0.0 flags become all-bits masks
            // that select can use.
            active = greater (load (act), zero());

            for (int c = 0; c < 4; ++c)
            {
                isA[c] = greater (load (ia[c]), zero());
                isB[c] = greater (load (ib[c]), zero());
            }
        }

        Vec4 apply (Vec4 x) const noexcept
        {
            // The same gain, curve, weight and makeUp formula as driveBothChannels and driveSpan,
            // but with the values chosen per lane instead of broadcast.
            const auto y = gain * x;
            auto a = y;
            auto b = y;

            // Each curve is computed for all four lanes and kept only where the lane's mask
            // selects it; a lane with typeA 2 and typeB 4 takes a from the soft clip and b from
            // the tube curve.
            if ((curvesUsed & (1u << satTanh)) != 0)
            {
                const auto t = simd::tanhApprox (y);
                a = select (isA[0], t, a);
                b = select (isB[0], t, b);
            }

            if ((curvesUsed & (1u << satSoftClip)) != 0)
            {
                const auto t = simd::softClip (y);
                a = select (isA[1], t, a);
                b = select (isB[1], t, b);
            }

            if ((curvesUsed & (1u << satHardClip)) != 0)
            {
                const auto t = simd::hardClip (y);
                a = select (isA[2], t, a);
                b = select (isB[2], t, b);
            }

            if ((curvesUsed & (1u << satTube)) != 0)
            {
                const auto t = simd::tube (y);
                a = select (isA[3], t, a);
                b = select (isB[3], t, b);
            }

            // The final select returns the raw input in inactive lanes, so a band without a drive
            // stage passes through unaltered.
            return select (active, (a * weightA + b * weightB) / gain * makeUp, x);
        }
    };

    // Serial-schedule drive: one band's settings broadcast to every lane, so both channels go
    // through the same curves.
    inline Vec4 driveBothChannels (Vec4 x, const DriveSettings& d) noexcept
    {
        const auto g = broadcast (d.gain);
        const auto y = g * x;
        const auto a = simd::saturate (y, d.typeA);
        // When both types match, the curve is computed once and used for both terms of the blend.
        const auto b = d.typeB == d.typeA ? a : simd::saturate (y, d.typeB);
        return (a * broadcast (d.weightA) + b * broadcast (d.weightB)) / g * broadcast (d.makeUp);
    }

    //==============================================================================
    // All bands per sample, both channels in the lower two lanes. The cascade's recursion makes
    // this latency-bound; it is used for short stretches, where the skewed schedule's fill and
    // drain would cost more.
    template <bool stereo, bool withDrive>
    void cascadeSerial (const CascadePlan& plan, CascadeState& state, float* ch0, float* ch1, int numSamples) noexcept
    {
        // Coefficients and memory are copied into registers for the whole block and written back
        // only at the end.
        const int numBands = plan.numBands;
        Vec4 b0[maxEqBands], b1[maxEqBands], b2[maxEqBands], a1[maxEqBands], a2[maxEqBands];
        Vec4 s1[maxEqBands], s2[maxEqBands];

        for (int b = 0; b < numBands; ++b)
        {
            const auto& c = plan.coefficients[(size_t) b];
            b0[b] = broadcast (c.b0);
            b1[b] = broadcast (c.b1);
            b2[b] = broadcast (c.b2);
            a1[b] = broadcast (c.a1);
            a2[b] = broadcast (c.a2);
            // In mono the second lane starts at zero and is never stored, so its values never
            // reach the state.
            s1[b] = make (state.s1[2 * b], stereo ? state.s1[2 * b + 1] : 0.0f, 0.0f, 0.0f);
            s2[b] = make (state.s2[2 * b], stereo ? state.s2[2 * b + 1] : 0.0f, 0.0f, 0.0f);
        }

        for (int i = 0; i < numSamples; ++i)
        {
            // The output of one band becomes the input of the next within the same sample, which
            // is the dependency that keeps this loop serial.
            auto x = make (ch0[i], stereo ? ch1[i] : 0.0f, 0.0f, 0.0f);

            for (int b = 0; b < numBands; ++b)
            {
                // The drive stage comes before each band's filter, band by band, matching the
                // order runDriveStages uses when filters are left out.
                if constexpr (withDrive)
                    if (plan.drive[(size_t) b].active)
                        x = driveBothChannels (x, plan.drive[(size_t) b]);

                // Transposed direct form II: the output uses the old s1, then s1 and s2 are
                // updated from the input and that output; the order of these three lines must be
                // kept.
                const auto out = b0[b] * x + s1[b];
                s1[b] = (b1[b] * x - a1[b] * out) + s2[b];
                s2[b] = b2[b] * x - a2[b] * out;
                x = out;
            }

            ch0[i] = get<0> (x);

            if constexpr (stereo)
                ch1[i] = get<1> (x);
        }

        // Only lane 0, plus lane 1 in stereo, goes back into the state; the two upper lanes are
        // never used here.
        for (int b = 0; b < numBands; ++b)
        {
            state.s1[2 * b] = get<0> (s1[b]);
            state.s2[2 * b] = get<0> (s2[b]);

            if constexpr (stereo)
            {
                state.s1[2 * b + 1] = get<1> (s1[b]);
                state.s2[2 * b + 1] = get<1> (s2[b]);
            }
        }
    }

    //==============================================================================
    // Skewed (systolic) schedule: register p holds bands 2p and 2p+1 for both channels, and band
    // i works on sample (step - i). Every band then takes its input from the previous step, so
    // the registers of one step are independent and the work is throughput-bound instead of
    // waiting on the cascade. Each band still sees exactly the samples, in the order and with the
    // arithmetic of the serial schedule; only the interleaving differs. The first and last
    // (numBands - 1) steps hold lanes with no sample, whose filter memory must stay untouched.
    struct BandPair
    {
        // The coefficients of band 2p are in lanes 0 and 1 and those of band 2p+1 in lanes 2 and
        // 3.
        Vec4 b0, b1, b2, a1, a2;
        // out is the pair's output from the last step executed; the next step takes its input from
        // it.
        Vec4 s1, s2, out;
        // Each lane's band number; masked steps compare it with the step index to decide whether
        // the lane holds a real sample.
        Vec4 bandIndex;
    };

    // The helpers below are shared by both cascades' inner loops; forced inline so that each
    // cascade compiles to the same straight-line step it had with the code written out.
   #if defined (__GNUC__) || defined (__clang__)
    #define VARO_ALWAYS_INLINE __attribute__ ((always_inline)) inline
    #define VARO_LAMBDA_INLINE __attribute__ ((always_inline))
   #else
    #define VARO_ALWAYS_INLINE inline
    #define VARO_LAMBDA_INLINE
   #endif

    // Copies the same coefficients into both channel lanes of each band; c1 is zeroed for a
    // missing upper band, so its lanes produce zero output.
    VARO_ALWAYS_INLINE void setCoefficients (BandPair& q, const PeakCoefficients& c0, const PeakCoefficients& c1) noexcept
    {
        q.b0 = make (c0.b0, c0.b0, c1.b0, c1.b0);
        q.b1 = make (c0.b1, c0.b1, c1.b1, c1.b1);
        q.b2 = make (c0.b2, c0.b2, c1.b2, c1.b2);
        q.a1 = make (c0.a1, c0.a1, c1.a1, c1.a1);
        q.a2 = make (c0.a2, c0.a2, c1.a2, c1.a2);
    }

    /** Pair p's filter memory from the state (bands 2p and 2p+1), its output cleared. A missing
        upper band is never valid, so its lanes keep their (unstored) memory. */
    template <bool stereo>
    VARO_ALWAYS_INLINE void loadPairState (BandPair& q, const CascadeState& state, int p, int numBands) noexcept
    {
        // Band lo always exists because p is below numPairs = (numBands + 1) / 2.
        const int lo = 2 * p;
        const int hi = lo + 1;
        const bool hasHi = hi < numBands;

        const float hiS1[2] = { hasHi ? state.s1[2 * hi] : 0.0f, hasHi && stereo ? state.s1[2 * hi + 1] : 0.0f };
        const float hiS2[2] = { hasHi ? state.s2[2 * hi] : 0.0f, hasHi && stereo ? state.s2[2 * hi + 1] : 0.0f };
        q.s1 = make (state.s1[2 * lo], stereo ? state.s1[2 * lo + 1] : 0.0f, hiS1[0], hiS1[1]);
        q.s2 = make (state.s2[2 * lo], stereo ? state.s2[2 * lo + 1] : 0.0f, hiS2[0], hiS2[1]);
        q.out = zero();

        // The large index keeps bandIndex <= it false for a missing upper band during masked
        // steps, so those lanes' memory is left alone there.
        const float hiIndex = hasHi ? (float) hi : 1.0e9f;
        q.bandIndex = make ((float) lo, (float) lo, hiIndex, hiIndex);
    }

    // The counterpart of loadPairState: lanes of a band at or above numBands, and channel-1 lanes
    // in mono, are never written back.
    template <bool stereo>
    VARO_ALWAYS_INLINE void storePairStates (const BandPair* pairs, int numPairs, int numBands, CascadeState& state) noexcept
    {
        for (int p = 0; p < numPairs; ++p)
        {
            const int lo = 2 * p;
            const int hi = lo + 1;
            float t1[4], t2[4];
            store (t1, pairs[p].s1);
            store (t2, pairs[p].s2);

            state.s1[2 * lo] = t1[0];
            state.s2[2 * lo] = t2[0];

            if constexpr (stereo)
            {
                state.s1[2 * lo + 1] = t1[1];
                state.s2[2 * lo + 1] = t2[1];
            }

            if (hi < numBands)
            {
                state.s1[2 * hi] = t1[2];
                state.s2[2 * hi] = t2[2];

                if constexpr (stereo)
                {
                    state.s1[2 * hi + 1] = t1[3];
                    state.s2[2 * hi + 1] = t2[3];
                }
            }
        }
    }

    /** One step `it` of the skewed schedule: sample `it` enters the first band, every pair
        filters once, and the last band's finished sample (it - lag) is written back. `shape`
        (pair index, input) -> input may change a pair's input before its filters. Masked steps
        leave the memory of lanes with no sample untouched. */
    template <bool stereo, bool isMasked, typename Shape>
    VARO_ALWAYS_INLINE void skewedStep (BandPair* pairs, int numPairs, int lag, bool lastIsUpper,
                                        float* ch0, float* ch1, int numSamples, int it, Shape&& shape) noexcept
    {
        // Starts as the new input sample in both halves, so whichever half the first pair's input
        // takes from it holds that sample.
        Vec4 upper = zero();

        // Once it reaches numSamples the band-0 input lanes hold zero; those steps are masked, and
        // their lanes with no sample keep their memory.
        if (it < numSamples)
        {
            const float x0 = ch0[it];
            const float x1 = stereo ? ch1[it] : 0.0f;
            upper = make (x0, x1, x0, x1);
        }

        Vec4 validFrom, validTo;

        if constexpr (isMasked)
        {
            // Lane of band i holds sample it - i, which is real when 0 <= it - i < numSamples,
            // that is i <= it and i > it - numSamples.
            validTo = broadcast ((float) it);
            validFrom = broadcast ((float) (it - numSamples));
        }

        // Pairs run in increasing order; since each pair reads the previous pair's out before its
        // own out is replaced, every band takes its input from the previous step.
        for (int p = 0; p < numPairs; ++p)
        {
            auto& q = pairs[p];
            // The input combines upper, the previous pair's output from the last step, and this
            // pair's own last output, feeding band 2p from band 2p-1 and band 2p+1 from band 2p.
            const auto x = shape (p, upperLower (upper, q.out));
            // Saved before q.out is overwritten below, so the next pair receives this pair's
            // output from the previous step, not from this one.
            upper = q.out;

            // Same transposed direct form II arithmetic as cascadeSerial, so each band's results
            // match the serial schedule's.
            const auto out = q.b0 * x + q.s1;
            const auto n1 = (q.b1 * x - q.a1 * out) + q.s2;
            const auto n2 = q.b2 * x - q.a2 * out;

            if constexpr (isMasked)
            {
                // Example: numSamples 20, step 21, band 1 would hold sample 20; 1 > 21 - 20 fails,
                // so its memory stays as it was.
                const auto valid = maskAnd (lessOrEqual (q.bandIndex, validTo), greater (q.bandIndex, validFrom));
                q.s1 = select (valid, n1, q.s1);
                q.s2 = select (valid, n2, q.s2);
            }
            else
            {
                q.s1 = n1;
                q.s2 = n2;
            }

            // out is updated even in invalid lanes; whatever it holds is not written to the
            // buffers, because those lanes are never the last band's valid output.
            q.out = out;
        }

        // The last band lags the first by lag steps, so step it finishes sample it - lag; that
        // sample was read into the chain in an earlier step, so writing it in place does not
        // overwrite unread input.
        if (it >= lag)
        {
            const auto last = pairs[numPairs - 1].out;
            const int o = it - lag;

            // With an even band count the last band is the upper half of the last pair; with five
            // bands, band 4 is the lower half of pair 2.
            if (lastIsUpper)
            {
                ch0[o] = get<2> (last);
                if constexpr (stereo) ch1[o] = get<3> (last);
            }
            else
            {
                ch0[o] = get<0> (last);
                if constexpr (stereo) ch1[o] = get<1> (last);
            }
        }
    }

    /** Runs step (it, masked) over the numSamples + lag steps: masked while some lane has no
        sample (the first and last lag steps), unmasked in between where every lane is valid. */
    template <typename Step>
    VARO_ALWAYS_INLINE void runSkewedSteps (int numSamples, int lag, Step&& step) noexcept
    {
        // numSamples + lag steps: lag steps to fill the chain and lag more to drain it.
        const int numSteps = numSamples + lag;
        int it = 0;

        // The first lag steps have bands that have not yet received a sample.
        for (; it < numSteps && it < lag; ++it)
            step (it, std::true_type {});

        // Skipped when numSamples <= lag, in which case every step is masked.
        for (; it < numSamples; ++it)
            step (it, std::false_type {});

        // The last lag steps have bands that already finished their last sample.
        for (; it < numSteps; ++it)
            step (it, std::true_type {});
    }

    template <bool stereo, bool withDrive>
    void cascadeSkewed (const CascadePlan& plan, CascadeState& state, float* ch0, float* ch1, int numSamples) noexcept
    {
        const int numBands = plan.numBands;
        // Example: seven bands give four pairs, a lag of six steps, and the last band in the lower
        // half of pair 3.
        const int numPairs = (numBands + 1) / 2;
        const int lag = numBands - 1;
        const bool lastIsUpper = (numBands % 2) == 0;

        BandPair pairs[maxEqBands / 2];
        // Only one unused element when drive is off, avoiding twelve unused LaneDrive entries on
        // the stack.
        LaneDrive drives[withDrive ? maxEqBands / 2 : 1];

        for (int p = 0; p < numPairs; ++p)
        {
            const int lo = 2 * p;
            const int hi = lo + 1;
            const bool hasHi = hi < numBands;
            // All-zero coefficients for the missing upper band of an odd count; its lanes then
            // produce zero and their state is not stored.
            const PeakCoefficients none { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

            setCoefficients (pairs[p], plan.coefficients[(size_t) lo], hasHi ? plan.coefficients[(size_t) hi] : none);
            loadPairState<stereo> (pairs[p], state, p, numBands);

            if constexpr (withDrive)
            {
                // Both channel lanes of a band share the same settings; lanes of a missing band
                // get null and are handled as inactive.
                const DriveSettings* lanes[4] = { &plan.drive[(size_t) lo], &plan.drive[(size_t) lo],
                                                  hasHi ? &plan.drive[(size_t) hi] : nullptr,
                                                  hasHi ? &plan.drive[(size_t) hi] : nullptr };
                drives[p].set (lanes);
            }
        }

        // Applies the pair's drive stages to its input before its filters; a pair with no active
        // band passes the input through unchanged.
        auto shape = [&] (int p, Vec4 x) VARO_LAMBDA_INLINE -> Vec4
        {
            if constexpr (withDrive)
                if (drives[p].anyActive)
                    return drives[p].apply (x);

            return x;
        };

        // masked arrives as std::true_type or std::false_type, so each step is compiled with or
        // without the validity mask.
        runSkewedSteps (numSamples, lag, [&] (int it, auto masked) VARO_LAMBDA_INLINE
        {
            skewedStep<stereo, decltype (masked)::value> (pairs, numPairs, lag, lastIsUpper, ch0, ch1, numSamples, it, shape);
        });

        // Filter memory goes back to the state only after all steps, as in the serial schedule.
        storePairStates<stereo> (pairs, numPairs, numBands, state);
    }

    //==============================================================================
    // The skewed schedule for gliding peak filters without drive stages: the coefficients change
    // every `subBlock` samples, taken from table[sample / subBlock][band]. Band i works on sample
    // (step - i), so each lane loads its band's next coefficients when its own sample crosses a
    // sub-block boundary: every sample meets exactly the coefficients the per-sub-block serial
    // schedule gives it, with the same arithmetic.
    template <bool stereo>
    void glidingSkewed (const PeakCoefficients* table, int numBands, CascadeState& state, float* ch0, float* ch1,
                        int numSamples, int subShift) noexcept
    {
        // subBlock is 1 << subShift; the mask is used here only to derive pairStride.
        const int subMask = (1 << subShift) - 1;
        const int numPairs = (numBands + 1) / 2;
        const int lag = numBands - 1;
        const bool lastIsUpper = (numBands % 2) == 0;
        const PeakCoefficients none { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

        BandPair pairs[maxEqBands / 2];
        // Each pair's current coefficients per half, kept so one half can be replaced and the
        // whole register rebuilt.
        PeakCoefficients lower[maxEqBands / 2], upper[maxEqBands / 2];

        for (int p = 0; p < numPairs; ++p)
        {
            const int lo = 2 * p;
            const int hi = lo + 1;
            // Row 0 of the table holds the coefficients for sample 0 of every band.
            lower[p] = table[lo];
            upper[p] = hi < numBands ? table[hi] : none;

            setCoefficients (pairs[p], lower[p], upper[p]);
            loadPairState<stereo> (pairs[p], state, p, numBands);
        }

        // No drive stage in the gliding schedule, so every input passes straight to the filters.
        auto unshaped = [] (int, Vec4 x) VARO_LAMBDA_INLINE { return x; };

        // Coefficients are swapped before skewedStep runs, so a lane's first sample of a new
        // sub-block is already filtered with its new coefficients.
        runSkewedSteps (numSamples, lag, [&] (int it, auto masked) VARO_LAMBDA_INLINE
        {
            // Band i's sample (it - i) starts a sub-block when i = it modulo the sub-block
            // length: on even steps the lower bands of every (subBlock / 2)-th pair from
            // (it / 2) on, on odd steps the upper ones.
            const int pairStride = (subMask + 1) >> 1;
            // Band and step share parity for the band whose sample hits a boundary, because
            // subBlock is even; odd steps touch only upper halves.
            const bool odd = (it & 1) != 0;
            // Example: subBlock 4 (pairStride 2), step 5 is odd and starts at pair 0, giving bands
            // 1, 5, 9, ... with samples 4, 0, -4; only band 1 reloads, from row 1.
            for (int p = (it >> 1) & (pairStride - 1); p < numPairs; p += pairStride)
            {
                const int band = 2 * p + (odd ? 1 : 0);
                const int sample = it - band;
                // Sample 0 already has row 0's coefficients; negative samples and those past the
                // end have no sample, and skipping them also keeps reads within the table's rows.
                if (band >= numBands || sample <= 0 || sample >= numSamples)
                    continue;

                (odd ? upper[p] : lower[p]) = table[(sample >> subShift) * maxEqBands + band];
                // Rebuilds the whole register from both halves, leaving the half that was not due
                // unchanged.
                setCoefficients (pairs[p], lower[p], upper[p]);
            }

            skewedStep<stereo, decltype (masked)::value> (pairs, numPairs, lag, lastIsUpper, ch0, ch1, numSamples, it, unshaped);
        });

        storePairStates<stereo> (pairs, numPairs, numBands, state);
    }

    using CascadeFn = void (*) (const CascadePlan&, CascadeState&, float*, float*, int) noexcept;

    // Picks one of four instantiations, so the stereo and drive choices are fixed at compile time
    // instead of tested per sample.
    CascadeFn pickSerial (bool stereo, bool drive) noexcept
    {
        if (stereo) return drive ? cascadeSerial<true, true> : cascadeSerial<true, false>;
        return drive ? cascadeSerial<false, true> : cascadeSerial<false, false>;
    }

    CascadeFn pickSkewed (bool stereo, bool drive) noexcept
    {
        if (stereo) return drive ? cascadeSkewed<true, true> : cascadeSkewed<true, false>;
        return drive ? cascadeSkewed<false, true> : cascadeSkewed<false, false>;
    }

    //==============================================================================
    template <int32_t typeA, int32_t typeB>
    void driveSpan (float* x, int numSamples, const DriveSettings& d) noexcept
    {
        // Settings are broadcast once for the whole span; all samples of one channel share one
        // band's drive.
        const auto g = broadcast (d.gain);
        const auto m = broadcast (d.makeUp);
        const auto wa = broadcast (d.weightA);
        const auto wb = broadcast (d.weightB);
        int i = 0;

        // Four samples per iteration; the remaining 0 to 3 go through driveSample.
        for (; i + 4 <= numSamples; i += 4)
        {
            const auto y = g * load (x + i);
            // The curve type is a template argument, so no type is selected per sample.
            const auto a = simd::saturate<typeA> (y);
            Vec4 b;

            if constexpr (typeA == typeB)
                b = a;
            else
                b = simd::saturate<typeB> (y);

            store (x + i, (a * wa + b * wb) / g * m);
        }

        // Tail samples go through the scalar driveSample.
        for (; i < numSamples; ++i)
            x[i] = driveSample (x[i], d);
    }

    using DriveFn = void (*) (float*, int, const DriveSettings&) noexcept;
    using DriveTable = std::array<std::array<DriveFn, 5>, 5>;

    // One row per typeA, each with a column for each of the five typeB values, so table[a][b] is
    // driveSpan<a, b>.
    template <int32_t typeA>
    constexpr std::array<DriveFn, 5> driveRow()
    {
        return { driveSpan<typeA, 0>, driveSpan<typeA, 1>, driveSpan<typeA, 2>, driveSpan<typeA, 3>, driveSpan<typeA, 4> };
    }

    // Built at compile time; runDriveStages indexes it with the normalised types, which must lie
    // in 0 to 4.
    constexpr DriveTable driveTable { driveRow<0>(), driveRow<1>(), driveRow<2>(), driveRow<3>(), driveRow<4>() };

   #if VARO_DRIVE_AVX
    // Eight lanes where the processor has them: the drive stages are bound by their divisions,
    // which AVX does eight at a time. Plain AVX, no fused multiply-add, so the values are those
    // of the four-lane and scalar code.
    struct Vec8
    {
        // Eight float lanes in one AVX register.
        __m256 v;
    };

    // Each operator is one AVX instruction, with separate multiply and add rather than fused ones.
    VARO_AVX inline Vec8 operator+ (Vec8 a, Vec8 b) noexcept { return { _mm256_add_ps (a.v, b.v) }; }
    VARO_AVX inline Vec8 operator- (Vec8 a, Vec8 b) noexcept { return { _mm256_sub_ps (a.v, b.v) }; }
    VARO_AVX inline Vec8 operator* (Vec8 a, Vec8 b) noexcept { return { _mm256_mul_ps (a.v, b.v) }; }
    VARO_AVX inline Vec8 operator/ (Vec8 a, Vec8 b) noexcept { return { _mm256_div_ps (a.v, b.v) }; }
    VARO_AVX inline Vec8 splat (float x) noexcept            { return { _mm256_set1_ps (x) }; }

    // Bitwise selects: GCC turns blendv with constant operands into per-lane branches.
    VARO_AVX inline Vec8 select8 (__m256 mask, Vec8 a, Vec8 b) noexcept
    {
        // Takes a where the mask bits are set and b elsewhere; the mask must be all-ones or
        // all-zeros per lane, as the compares produce.
        return { _mm256_or_ps (_mm256_and_ps (mask, a.v), _mm256_andnot_ps (mask, b.v)) };
    }

    /** (x op limit) ? a : b, lane by lane. */
    template <int op>
    VARO_AVX inline Vec8 where (Vec8 x, Vec8 limit, Vec8 a, Vec8 b) noexcept
    {
        // Ordered compares are false for NaN, so a NaN x takes b.
        return select8 (_mm256_cmp_ps (x.v, limit.v, op), a, b);
    }

    // Rational approximation of tanh, clamped to +1 above 4 and to -1 below -4.
    VARO_AVX inline Vec8 tanhApprox8 (Vec8 x) noexcept
    {
        auto r = ((x * x + splat (27.0f)) * x) / (splat (9.0f) * x * x + splat (27.0f));
        r = where<_CMP_GT_OQ> (x, splat (4.0f), splat (1.0f), r);
        return where<_CMP_LT_OQ> (x, splat (-4.0f), splat (-1.0f), r);
    }

    template <int32_t type>
    VARO_AVX inline Vec8 saturate8 (Vec8 x) noexcept
    {
        if constexpr (type == satTanh)
        {
            return tanhApprox8 (x);
        }
        else if constexpr (type == satSoftClip)
        {
            // Cubic soft clip x - x^3 / 3, held beyond +/-1 at its value there, 1 - 1/3 = 0.6667,
            // so the curve stays continuous.
            auto r = x - ((x * x) * x) / splat (3.0f);
            r = where<_CMP_GT_OQ> (x, splat (1.0f), splat (0.6666667f), r);
            return where<_CMP_LT_OQ> (x, splat (-1.0f), splat (-0.6666667f), r);
        }
        else if constexpr (type == satHardClip)
        {
            // min caps the top at 1, then the compare caps the bottom at -1.
            return where<_CMP_LT_OQ> (x, splat (-1.0f), splat (-1.0f), Vec8 { _mm256_min_ps (x.v, _mm256_set1_ps (1.0f)) });
        }
        else if constexpr (type == satTube)
        {
            // Asymmetric curve: tanh(x) for x >= 0 and 2 * tanh(x / 2) below zero, so negative
            // inputs saturate toward -2 instead of -1.
            const auto positive = _mm256_cmp_ps (x.v, _mm256_setzero_ps(), _CMP_GE_OQ);
            const auto t = tanhApprox8 (select8 (positive, x, splat (0.5f) * x));
            return select8 (positive, t, splat (2.0f) * t);
        }
        else
        {
            return x;
        }
    }

    // Same formula and structure as driveSpan, but eight samples per iteration; only called when
    // cpuHasAvx is true.
    template <int32_t typeA, int32_t typeB>
    VARO_AVX void driveSpanAvx (float* x, int numSamples, const DriveSettings& d) noexcept
    {
        const auto g = splat (d.gain);
        const auto m = splat (d.makeUp);
        const auto wa = splat (d.weightA);
        const auto wb = splat (d.weightB);
        int i = 0;

        for (; i + 8 <= numSamples; i += 8)
        {
            const auto y = g * Vec8 { _mm256_loadu_ps (x + i) };
            const auto a = saturate8<typeA> (y);
            Vec8 b;

            if constexpr (typeA == typeB)
                b = a;
            else
                b = saturate8<typeB> (y);

            _mm256_storeu_ps (x + i, ((a * wa + b * wb) / g * m).v);
        }

        // Tail of 0 to 7 samples handled by the scalar driveSample.
        for (; i < numSamples; ++i)
            x[i] = driveSample (x[i], d);
    }

    template <int32_t typeA>
    constexpr std::array<DriveFn, 5> driveRowAvx()
    {
        return { driveSpanAvx<typeA, 0>, driveSpanAvx<typeA, 1>, driveSpanAvx<typeA, 2>, driveSpanAvx<typeA, 3>, driveSpanAvx<typeA, 4> };
    }

    // Same layout as driveTable, so the two are interchangeable in pickDriveTable.
    constexpr DriveTable driveTableAvx { driveRowAvx<0>(), driveRowAvx<1>(), driveRowAvx<2>(), driveRowAvx<3>(), driveRowAvx<4>() };
   #endif

   #if VARO_DRIVE_AVX
    // Settled during static initialisation, not on the audio thread's first call.
    const bool cpuHasAvx = []
    {
        // __builtin_cpu_init must run before __builtin_cpu_supports when called during static
        // initialisation.
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();
   #endif

    // Returns the AVX table only where the build has it and the processor supports it; otherwise
    // the four-lane table.
    const DriveTable& pickDriveTable() noexcept
    {
       #if VARO_DRIVE_AVX
        return cpuHasAvx ? driveTableAvx : driveTable;
       #else
        return driveTable;
       #endif
    }

    // Below this many samples the skewed schedule's fill and drain cost more than it saves.
    constexpr int minSkewedSamples = 16;
} // namespace

//==============================================================================
void runCascade (const CascadePlan& plan, CascadeState& state, float* ch0, float* ch1, int numSamples, bool withDrive) noexcept
{
    // Empty calls leave buffers and state untouched.
    if (plan.numBands <= 0 || numSamples <= 0)
        return;

    // With one or two bands the skew gains nothing, since there is at most one pair; shorter
    // blocks do not make up the fill and drain steps.
    if (plan.numBands > 2 && numSamples >= minSkewedSamples)
        detail::runCascadeSkewed (plan, state, ch0, ch1, numSamples, withDrive);
    else
        detail::runCascadeSerial (plan, state, ch0, ch1, numSamples, withDrive);
}

void detail::runCascadeSerial (const CascadePlan& plan, CascadeState& state, float* ch0, float* ch1, int numSamples, bool withDrive) noexcept
{
    // Mono is chosen by passing a null ch1; drive runs only when the caller asks for it and the
    // plan has an active band.
    if (plan.numBands > 0 && numSamples > 0)
        pickSerial (ch1 != nullptr, withDrive && plan.anyDrive) (plan, state, ch0, ch1, numSamples);
}

void detail::runCascadeSkewed (const CascadePlan& plan, CascadeState& state, float* ch0, float* ch1, int numSamples, bool withDrive) noexcept
{
    if (plan.numBands > 0 && numSamples > 0)
        pickSkewed (ch1 != nullptr, withDrive && plan.anyDrive) (plan, state, ch0, ch1, numSamples);
}

// Table rows are maxEqBands apart, one row per sub-block, and the filter memory continues across
// the sub-blocks as with separate calls.
void runGlidingCascade (const PeakCoefficients* table, int numBands, CascadeState& state,
                        float* ch0, float* ch1, int numSamples, int subBlock) noexcept
{
    if (numBands <= 0 || numSamples <= 0)
        return;

    int subShift = 0;
    // subShift becomes floor(log2(subBlock)): 8 gives 3, 6 gives 2.
    while ((1 << (subShift + 1)) <= subBlock)
        ++subShift;

    // The skewed path needs a power of two of at least 2 (6 fails because 1 << 2 is 4); anything
    // else runs sub-block by sub-block below.
    if (numBands > 2 && numSamples >= minSkewedSamples && subBlock >= 2 && (1 << subShift) == subBlock)
    {
        if (ch1 != nullptr)
            glidingSkewed<true> (table, numBands, state, ch0, ch1, numSamples, subShift);
        else
            glidingSkewed<false> (table, numBands, state, ch0, ch1, numSamples, subShift);
        return;
    }

    // The default plan has no drive, and runCascadeSerial is called with withDrive false.
    CascadePlan plan;
    plan.numBands = numBands;

    // The last sub-block may be shorter: 50 samples at a subBlock of 16 give lengths 16, 16, 16,
    // 2.
    for (int start = 0, index = 0; start < numSamples; start += subBlock, ++index)
    {
        // Copies only the bands in use from this sub-block's row; the plan's other coefficients
        // are not read.
        std::copy (table + index * maxEqBands, table + index * maxEqBands + numBands, plan.coefficients.begin());
        detail::runCascadeSerial (plan, state, ch0 + start, ch1 != nullptr ? ch1 + start : nullptr,
                                  std::min (subBlock, numSamples - start), false);
    }
}

// Applies each active band's drive to the whole span, band 0 first, channel by channel, with no
// filtering between bands.
void runDriveStages (const CascadePlan& plan, float* const* channels, int numChannels, int numSamples) noexcept
{
    // anyDrive is checked first, so a plan marked without drive is skipped even if some band has
    // active set.
    if (! plan.anyDrive || numSamples <= 0)
        return;

    const auto& table = pickDriveTable();

    for (int b = 0; b < plan.numBands; ++b)
    {
        const auto& d = plan.drive[(size_t) b];

        if (! d.active)
            continue;

        // The function is picked once per band from both types, so the per-sample loop has no type
        // branches.
        const auto fn = table[(size_t) normaliseSatType (d.typeA)][(size_t) normaliseSatType (d.typeB)];

        for (int c = 0; c < numChannels; ++c)
            fn (channels[c], numSamples, d);
    }
}

// Returns false if any sample is infinite or NaN; zero samples give true.
bool allFinite (const float* data, int numSamples) noexcept
{
    // inf * 0 and NaN * 0 are NaN; every finite value gives 0.
    auto acc = zero();
    // Four samples at a time via the vector accumulator, then the remainder in scalar form.
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
        acc = acc + load (data + i) * zero();

    // Example: {1, 2, inf} has no full group of four, so tail becomes 0 + 0 + NaN and the function
    // returns false.
    float tail = 0.0f;

    for (; i < numSamples; ++i)
        tail += data[i] * 0.0f;

    // A NaN anywhere stays NaN through the additions, so one check per accumulator is enough.
    return ! anyNaN (acc) && ! std::isnan (tail);
}

// Sets each infinite or NaN sample to zero and leaves finite ones unchanged.
void replaceNonFinite (float* data, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (data[i]))
            data[i] = 0.0f;
}
} // namespace Varo
