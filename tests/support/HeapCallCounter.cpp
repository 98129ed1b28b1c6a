/*
 * Counts heap calls and usable bytes per thread by defining the malloc family and free, each
 * forwarding to glibc's __libc_ entry points. Every counter is thread-local and changes only while
 * armed, which a HeapCallCounter sets after zeroing them and clears when destroyed. Sizes come
 * from malloc_usable_size, so a block adds and later removes the same amount.
 */
#include "HeapCallCounter.h"

#include <cerrno>
#include <cstddef>

#include <malloc.h>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
// The initial-exec model reaches these variables without a runtime TLS lookup, which could itself
// allocate and re-enter these functions.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool armed = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local long allocationCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local long releaseCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local long long liveBytes = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local long long peak = 0;

inline void noteAllocation() noexcept
{
    if (armed)
        ++allocationCount;
}

inline void noteBytes (long long change) noexcept
{
    if (! armed)
        return;

    liveBytes += change;

    if (liveBytes > peak)
        peak = liveBytes;
}

inline long long sizeOf (void* p) noexcept { return p != nullptr ? (long long) ::malloc_usable_size (p) : 0; }
} // namespace

extern "C"
{
    void* malloc (size_t n)                  { noteAllocation(); auto* p = __libc_malloc (n); noteBytes (sizeOf (p)); return p; }
    void* calloc (size_t a, size_t n)        { noteAllocation(); auto* p = __libc_calloc (a, n); noteBytes (sizeOf (p)); return p; }
    void* memalign (size_t a, size_t n)      { noteAllocation(); auto* p = __libc_memalign (a, n); noteBytes (sizeOf (p)); return p; }
    void* aligned_alloc (size_t a, size_t n) { noteAllocation(); auto* p = __libc_memalign (a, n); noteBytes (sizeOf (p)); return p; }

    void* realloc (void* p, size_t n)
    {
        noteAllocation();
        const auto before = sizeOf (p);
        auto* q = __libc_realloc (p, n);

        // A null result with nonzero n is a failed realloc that left p alone, so nothing changes;
        // with n == 0 the change is minus the old size. Growing a block from 24 to 40 usable bytes
        // adds 16.
        if (q != nullptr || n == 0)
            noteBytes (sizeOf (q) - before);

        return q;
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        auto* p = __libc_memalign (alignment, size);
        // The allocation is counted even when it fails, as in the other entry points.
        if (p == nullptr)
            return ENOMEM;
        noteBytes (sizeOf (p));
        *result = p;
        return 0;
    }

    void free (void* p)
    {
        // Null frees are not counted as releases.
        if (p != nullptr && armed)
        {
            ++releaseCount;
            noteBytes (-sizeOf (p));
        }
        __libc_free (p);
    }
}

namespace VaroTest
{
HeapCallCounter::HeapCallCounter() noexcept
{
    allocationCount = 0;
    releaseCount = 0;
    liveBytes = 0;
    peak = 0;
    armed = true;
}

HeapCallCounter::~HeapCallCounter() { armed = false; }

long HeapCallCounter::allocations() const noexcept { return allocationCount; }
long HeapCallCounter::releases() const noexcept { return releaseCount; }
long long HeapCallCounter::peakBytes() const noexcept { return peak; }
// Zeroing liveBytes lets releases of earlier blocks drive it negative, which later peaks must
// first climb back from.
void HeapCallCounter::restartPeak() noexcept { liveBytes = 0; peak = 0; }
} // namespace VaroTest
