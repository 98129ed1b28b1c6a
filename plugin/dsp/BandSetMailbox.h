#pragma once

#include "plugin/dsp/BandSet.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Varo
{
/** Hands the newest band set from any number of threads to one consumer (the audio thread)
    without locks or allocation. Each post writes into a free slot of its own and then makes it
    the latest; an unconsumed older set is dropped. A pending immediate set is never turned into
    a ramp: when a later ramped set supersedes it, the consumer receives that later set as
    immediate.

    post never waits. It fails only when every slot is in use, which takes more simultaneous
    posters than numSlots - 2. */
class BandSetMailbox
{
public:
    static constexpr int numSlots = 8;

    BandSetMailbox() = default;

    /** Any thread. Returns false (and drops the set) only when no slot is free. */
    bool post (const BandSet& set) noexcept;

    /** The consumer thread only. Copies the newest set into dest and returns true, or returns
        false when nothing was posted since the last take. */
    bool take (BandSet& dest) noexcept;

    bool hasPending() const noexcept { return latest.load (std::memory_order_acquire) >= 0; }

private:
    struct Slot
    {
        BandSet set;
        std::atomic<bool> busy { false };
    };

    std::array<Slot, numSlots> slots;
    std::atomic<int> latest { -1 };
    std::atomic<uint64_t> immediatePosts { 0 };
    uint64_t immediatePostsSeen = 0;   // consumer only

    JUCE_DECLARE_NON_COPYABLE (BandSetMailbox)
};
} // namespace Varo
