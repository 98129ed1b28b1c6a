#pragma once

namespace VaroTest
{
/** Counts the heap calls (the whole malloc family, allocations and releases) that the current
    thread makes while an instance lives. Linking this replaces the process's allocator entry
    points, so it goes only into executables of their own: the framework's containers allocate
    through malloc directly, which counting operator new alone would miss. */
class HeapCallCounter
{
public:
    HeapCallCounter() noexcept;
    ~HeapCallCounter();

    long allocations() const noexcept;
    long releases() const noexcept;
    long total() const noexcept { return allocations() + releases(); }

    /** The most the current thread's heap blocks (their usable sizes) rose above what they were
        when the counter was made or restartPeak was called; blocks from before that released
        meanwhile count against it. */
    long long peakBytes() const noexcept;
    void restartPeak() noexcept;

    HeapCallCounter (const HeapCallCounter&) = delete;
    HeapCallCounter& operator= (const HeapCallCounter&) = delete;
};
} // namespace VaroTest
