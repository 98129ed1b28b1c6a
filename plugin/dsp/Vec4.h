/*
 * Provides a four-lane float type with one set of free functions in two builds: SSE2 intrinsics
 * when the compiler targets SSE2 or x64, otherwise a plain array of four floats handled lane by
 * lane. Comparisons return masks whose lanes have every bit set when true and are zero when false.
 * select, maskAnd and anyLane consume those masks, so a caller can compare, combine and then pick
 * values without branching per lane. Loads and stores take unaligned pointers to four consecutive
 * floats.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined (__SSE2__) || defined (_M_X64) || defined (_M_AMD64)
 #include <emmintrin.h>
 // Chosen at preprocessing time; both branches below declare the same functions with the same lane
 // results, so callers compile and behave alike either way.
 #define VARO_VEC4_SSE2 1
#else
 #define VARO_VEC4_SSE2 0
#endif

namespace Varo::simd
{
// Four floats with exactly the IEEE operations of scalar code (no fused multiply-add, no
// approximations), so a vectorised path gives the same values as its scalar reference.
#if VARO_VEC4_SSE2
struct Vec4
{
    __m128 v;
};

// Unaligned load and store: p needs no 16-byte alignment but must point at four readable or
// writable floats.
inline Vec4 load (const float* p) noexcept                      { return { _mm_loadu_ps (p) }; }
inline void store (float* p, Vec4 a) noexcept                   { _mm_storeu_ps (p, a.v); }
inline Vec4 broadcast (float x) noexcept                        { return { _mm_set1_ps (x) }; }
// Lane 0 is a, because _mm_setr_ps takes its arguments in lane order, unlike _mm_set_ps.
inline Vec4 make (float a, float b, float c, float d) noexcept  { return { _mm_setr_ps (a, b, c, d) }; }
inline Vec4 zero() noexcept                                     { return { _mm_setzero_ps() }; }

inline Vec4 operator+ (Vec4 a, Vec4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline Vec4 operator- (Vec4 a, Vec4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline Vec4 operator* (Vec4 a, Vec4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
inline Vec4 operator/ (Vec4 a, Vec4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

/** Lane masks: all bits set where the comparison holds (false for NaN, as in scalar code). */
inline Vec4 greater (Vec4 a, Vec4 b) noexcept      { return { _mm_cmpgt_ps (a.v, b.v) }; }
inline Vec4 less (Vec4 a, Vec4 b) noexcept         { return { _mm_cmplt_ps (a.v, b.v) }; }
inline Vec4 lessOrEqual (Vec4 a, Vec4 b) noexcept  { return { _mm_cmple_ps (a.v, b.v) }; }
inline Vec4 greaterOrEqual (Vec4 a, Vec4 b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
inline Vec4 maskAnd (Vec4 a, Vec4 b) noexcept      { return { _mm_and_ps (a.v, b.v) }; }

/** mask ? a : b, lane by lane. */
inline Vec4 select (Vec4 mask, Vec4 a, Vec4 b) noexcept
{
    // Bitwise blend of (mask AND a) OR (NOT mask AND b): a lane of all ones yields a's bits and a
    // zero lane yields b's.
    return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) };
}

/** x < limit ? x : limit, the scalar std::min (limit, x). */
inline Vec4 minWith (Vec4 x, Vec4 limit) noexcept  { return { _mm_min_ps (x.v, limit.v) }; }

/** { a[2], a[3], b[0], b[1] }: the upper pair of a followed by the lower pair of b. */
inline Vec4 upperLower (Vec4 a, Vec4 b) noexcept   { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (1, 0, 3, 2)) }; }

/** { a[0], a[2], b[0], b[2] } and { a[1], a[3], b[1], b[3] }: pairs split into their halves. */
inline Vec4 evenLanes (Vec4 a, Vec4 b) noexcept    { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (2, 0, 2, 0)) }; }
// With a = {1,2,3,4} and b = {5,6,7,8}, evenLanes gives {1,3,5,7} and this gives {2,4,6,8}; the
// shuffle's low two selectors read a and its high two read b.
inline Vec4 oddLanes (Vec4 a, Vec4 b) noexcept     { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 1, 3, 1)) }; }

/** The correctly rounded square root of each lane, as std::sqrt gives it. */
inline Vec4 squareRoot (Vec4 a) noexcept           { return { _mm_sqrt_ps (a.v) }; }

// Broadcasts the chosen lane into every position and then reads lane 0; lane must be a
// compile-time 0..3 because _MM_SHUFFLE needs a constant.
template <int lane>
inline float get (Vec4 a) noexcept
{
    return _mm_cvtss_f32 (_mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (lane, lane, lane, lane)));
}

/** True when any lane is NaN. */
inline bool anyNaN (Vec4 a) noexcept               { return _mm_movemask_ps (_mm_cmpunord_ps (a.v, a.v)) != 0; }
// movemask gathers each lane's sign bit, which a comparison mask sets in true lanes, so any true
// lane gives a nonzero result.
inline bool anyLane (Vec4 mask) noexcept           { return _mm_movemask_ps (mask.v) != 0; }
#else
struct Vec4
{
    float v[4];
};

namespace detail
{
    // memcpy reinterprets the 32 bits without a pointer cast, which strict aliasing would forbid.
    inline float fromBits (uint32_t bits) noexcept { float f; std::memcpy (&f, &bits, sizeof (f)); return f; }
    inline uint32_t toBits (float f) noexcept      { uint32_t b; std::memcpy (&b, &f, sizeof (b)); return b; }
    // An all-ones float is a NaN bit pattern, so masks are tested through their bits and never
    // through float comparison.
    inline float maskOf (bool b) noexcept          { return fromBits (b ? 0xffffffffu : 0u); }

    template <typename Fn>
    inline Vec4 map (Vec4 a, Vec4 b, Fn&& fn) noexcept
    {
        // Applies fn to matching lanes in lane order, giving the same lane-wise behaviour as the
        // SSE2 instructions.
        return { { fn (a.v[0], b.v[0]), fn (a.v[1], b.v[1]), fn (a.v[2], b.v[2]), fn (a.v[3], b.v[3]) } };
    }
} // namespace detail

inline Vec4 load (const float* p) noexcept                      { Vec4 r; std::memcpy (r.v, p, sizeof (r.v)); return r; }
inline void store (float* p, Vec4 a) noexcept                   { std::memcpy (p, a.v, sizeof (a.v)); }
inline Vec4 broadcast (float x) noexcept                        { return { { x, x, x, x } }; }
inline Vec4 make (float a, float b, float c, float d) noexcept  { return { { a, b, c, d } }; }
inline Vec4 zero() noexcept                                     { return broadcast (0.0f); }

inline Vec4 operator+ (Vec4 a, Vec4 b) noexcept { return detail::map (a, b, [] (float x, float y) { return x + y; }); }
inline Vec4 operator- (Vec4 a, Vec4 b) noexcept { return detail::map (a, b, [] (float x, float y) { return x - y; }); }
inline Vec4 operator* (Vec4 a, Vec4 b) noexcept { return detail::map (a, b, [] (float x, float y) { return x * y; }); }
inline Vec4 operator/ (Vec4 a, Vec4 b) noexcept { return detail::map (a, b, [] (float x, float y) { return x / y; }); }

inline Vec4 greater (Vec4 a, Vec4 b) noexcept        { return detail::map (a, b, [] (float x, float y) { return detail::maskOf (x > y); }); }
inline Vec4 less (Vec4 a, Vec4 b) noexcept           { return detail::map (a, b, [] (float x, float y) { return detail::maskOf (x < y); }); }
inline Vec4 lessOrEqual (Vec4 a, Vec4 b) noexcept    { return detail::map (a, b, [] (float x, float y) { return detail::maskOf (x <= y); }); }
inline Vec4 greaterOrEqual (Vec4 a, Vec4 b) noexcept { return detail::map (a, b, [] (float x, float y) { return detail::maskOf (x >= y); }); }

inline Vec4 maskAnd (Vec4 a, Vec4 b) noexcept
{
    return detail::map (a, b, [] (float x, float y) { return detail::fromBits (detail::toBits (x) & detail::toBits (y)); });
}

inline Vec4 select (Vec4 mask, Vec4 a, Vec4 b) noexcept
{
    Vec4 r;
    // Any nonzero bit selects a; for masks made by the comparisons this matches the bitwise blend
    // of the SSE2 build.
    for (int i = 0; i < 4; ++i)
        r.v[i] = detail::toBits (mask.v[i]) != 0 ? a.v[i] : b.v[i];
    return r;
}

// NaN in x makes a < l false and returns limit, as minps returns its second operand when either is
// NaN: minWith (NaN, 5) gives 5, while minWith (5, NaN) gives NaN.
inline Vec4 minWith (Vec4 x, Vec4 limit) noexcept { return detail::map (x, limit, [] (float a, float l) { return a < l ? a : l; }); }
inline Vec4 upperLower (Vec4 a, Vec4 b) noexcept  { return { { a.v[2], a.v[3], b.v[0], b.v[1] } }; }
inline Vec4 evenLanes (Vec4 a, Vec4 b) noexcept   { return { { a.v[0], a.v[2], b.v[0], b.v[2] } }; }
inline Vec4 oddLanes (Vec4 a, Vec4 b) noexcept    { return { { a.v[1], a.v[3], b.v[1], b.v[3] } }; }

inline Vec4 squareRoot (Vec4 a) noexcept
{
    return { { std::sqrt (a.v[0]), std::sqrt (a.v[1]), std::sqrt (a.v[2]), std::sqrt (a.v[3]) } };
}

template <int lane>
inline float get (Vec4 a) noexcept { return a.v[lane]; }

inline bool anyNaN (Vec4 a) noexcept
{
    // A value differs from itself only when it is NaN.
    return a.v[0] != a.v[0] || a.v[1] != a.v[1] || a.v[2] != a.v[2] || a.v[3] != a.v[3];
}

inline bool anyLane (Vec4 mask) noexcept
{
    // Tests all 32 bits rather than the sign bit alone; both agree on comparison masks.
    for (auto f : mask.v)
        if (detail::toBits (f) != 0)
            return true;
    return false;
}
#endif
} // namespace Varo::simd
