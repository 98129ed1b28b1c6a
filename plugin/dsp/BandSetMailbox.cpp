/*
 * A post claims a free slot by flipping its busy flag, fills it, swaps its index into the pending
 * word and frees whichever slot that word displaced. take swaps the word to none, copies that slot
 * and frees it. A slot stays busy from its claim until it is superseded or taken.
 */
#include "plugin/dsp/BandSetMailbox.h"

namespace Varo
{
bool BandSetMailbox::post (const BandSet& set) noexcept
{
    int index = none;

    for (int i = 0; i < numSlots; ++i)
    {
        bool expected = false;

        if (slots[(size_t) i].busy.compare_exchange_strong (expected, true, std::memory_order_acquire))
        {
            index = i;
            break;
        }
    }

    if (index == none)
        return false;

    slots[(size_t) index].set = set;

    // Whatever is still pending was never taken: if it was meant to jump, this one jumps instead.
    auto superseded = pending.load (std::memory_order_relaxed);
    int word;

    do
    {
        const bool immediate = set.immediate || (superseded != none && (superseded & immediateFlag) != 0);
        word = index | (immediate ? immediateFlag : 0);
    }
    while (! pending.compare_exchange_weak (superseded, word, std::memory_order_acq_rel, std::memory_order_relaxed));

    if (superseded != none)
        slots[(size_t) (superseded & indexMask)].busy.store (false, std::memory_order_release);

    return true;
}

bool BandSetMailbox::take (BandSet& dest) noexcept
{
    // An exchange, not a load: a post racing this take either lands first and is taken now, or
    // stays pending for the next take.
    const int word = pending.exchange (none, std::memory_order_acq_rel);

    if (word == none)
        return false;

    auto& slot = slots[(size_t) (word & indexMask)];
    dest = slot.set;
    dest.immediate = (word & immediateFlag) != 0;
    slot.busy.store (false, std::memory_order_release);
    return true;
}
} // namespace Varo
