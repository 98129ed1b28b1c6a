#include "HeapCallCounter.h"

#include <cerrno>
#include <cstddef>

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
__attribute__ ((tls_model ("initial-exec"))) thread_local bool armed = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local long allocationCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local long releaseCount = 0;

inline void noteAllocation() noexcept
{
    if (armed)
        ++allocationCount;
}
} // namespace

extern "C"
{
    void* malloc (size_t n)                  { noteAllocation(); return __libc_malloc (n); }
    void* calloc (size_t a, size_t n)        { noteAllocation(); return __libc_calloc (a, n); }
    void* realloc (void* p, size_t n)        { noteAllocation(); return __libc_realloc (p, n); }
    void* memalign (size_t a, size_t n)      { noteAllocation(); return __libc_memalign (a, n); }
    void* aligned_alloc (size_t a, size_t n) { noteAllocation(); return __libc_memalign (a, n); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        auto* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void free (void* p)
    {
        if (p != nullptr && armed)
            ++releaseCount;
        __libc_free (p);
    }
}

namespace VaroTest
{
HeapCallCounter::HeapCallCounter() noexcept
{
    allocationCount = 0;
    releaseCount = 0;
    armed = true;
}

HeapCallCounter::~HeapCallCounter() { armed = false; }

long HeapCallCounter::allocations() const noexcept { return allocationCount; }
long HeapCallCounter::releases() const noexcept { return releaseCount; }
} // namespace VaroTest
