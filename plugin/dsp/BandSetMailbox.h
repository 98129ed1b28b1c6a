#pragma once

#include "plugin/dsp/BandSet.h"

#include <array>
#include <atomic>

namespace Varo
{
/** Hands the newest band set from any number of threads to one consumer (the audio thread)
    without locks or allocation. Each post writes into a free slot of its own and then makes it
    the pending one; an unconsumed older set is dropped. A pending immediate set is never turned
    into a ramp: a set that supersedes it before the consumer takes it inherits the flag.

    post never waits for another thread. It fails only when every slot is in use, which takes
    more simultaneous posters than numSlots - 2. */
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

    bool hasPending() const noexcept { return pending.load (std::memory_order_acquire) != none; }

private:
    // The pending word holds a slot index, plus a flag for "apply immediately".
    static constexpr int none = -1;
    static constexpr int immediateFlag = 0x100;
    static constexpr int indexMask = 0xff;

    struct Slot
    {
        BandSet set;
        std::atomic<bool> busy { false };
    };

    std::array<Slot, numSlots> slots;
    std::atomic<int> pending { none };

    JUCE_DECLARE_NON_COPYABLE (BandSetMailbox)
};
} // namespace Varo
