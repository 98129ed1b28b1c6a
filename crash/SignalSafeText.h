#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Varo
{
/** A short UTF-8 text in a fixed buffer that a signal handler can read while another thread may be
    replacing it: one writer at a time (the caller serialises writers), readers never block. Text
    longer than the buffer is cut at a character boundary. */
template <size_t Capacity>
class SignalSafeText
{
public:
    static constexpr size_t capacity = Capacity;

    void store (const char* utf8, size_t numBytes) noexcept
    {
        numBytes = lengthToKeep (utf8, numBytes);

        const auto seq = sequence.load (std::memory_order_relaxed);
        sequence.store (seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        for (size_t i = 0; i < numBytes; ++i)
            bytes[i].store (utf8[i], std::memory_order_relaxed);

        length.store ((uint32_t) numBytes, std::memory_order_relaxed);
        sequence.store (seq + 2, std::memory_order_release);
    }

    /** Copies the text into dest (not terminated). Returns its length, or -1 when no consistent copy
        could be taken (a writer stopped half-way, e.g. the crashing thread itself). */
    int load (char* dest, size_t destCapacity) const noexcept
    {
        for (int attempt = 0; attempt < 10000; ++attempt)
        {
            const auto before = sequence.load (std::memory_order_acquire);

            if ((before & 1) != 0)
                continue;

            auto n = (size_t) length.load (std::memory_order_relaxed);

            if (n > destCapacity)
                n = destCapacity;

            for (size_t i = 0; i < n; ++i)
                dest[i] = bytes[i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == before)
                return (int) n;
        }

        return -1;
    }

private:
    static size_t lengthToKeep (const char* utf8, size_t numBytes) noexcept
    {
        if (numBytes <= Capacity)
            return numBytes;

        auto n = Capacity;

        // Never end inside a multi-byte sequence: back off over continuation bytes.
        while (n > 0 && (((unsigned char) utf8[n]) & 0xc0) == 0x80)
            --n;

        return n;
    }

    std::atomic<uint32_t> sequence { 0 };
    std::atomic<uint32_t> length { 0 };
    std::array<std::atomic<char>, Capacity> bytes {};
};

/** The newest breadcrumbs, oldest first, readable by a signal handler without a lock. */
template <size_t NumSlots, size_t SlotCapacity>
class SignalSafeTrail
{
public:
    static constexpr size_t numSlots = NumSlots;

    /** One writer at a time (the caller serialises writers). */
    void add (const char* utf8, size_t numBytes) noexcept
    {
        const auto n = total.load (std::memory_order_relaxed);
        slots[n % NumSlots].store (utf8, numBytes);
        total.store (n + 1, std::memory_order_release);
    }

    /** Calls visit (const char* text, size_t length) for each kept entry, oldest first; an entry
        that is being replaced at that moment is skipped. */
    template <typename Visitor>
    void visit (char* scratch, size_t scratchCapacity, Visitor&& visitor) const noexcept
    {
        const auto n = total.load (std::memory_order_acquire);
        const auto kept = n < NumSlots ? n : (uint64_t) NumSlots;

        for (auto i = n - kept; i < n; ++i)
        {
            const auto length = slots[i % NumSlots].load (scratch, scratchCapacity);

            if (length >= 0)
                visitor ((const char*) scratch, (size_t) length);
        }
    }

private:
    std::atomic<uint64_t> total { 0 };
    std::array<SignalSafeText<SlotCapacity>, NumSlots> slots;
};
} // namespace Varo
