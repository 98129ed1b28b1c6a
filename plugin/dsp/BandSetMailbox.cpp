#include "plugin/dsp/BandSetMailbox.h"

namespace Varo
{
bool BandSetMailbox::post (const BandSet& set) noexcept
{
    int index = -1;

    for (int i = 0; i < numSlots; ++i)
    {
        bool expected = false;

        if (slots[(size_t) i].busy.compare_exchange_strong (expected, true, std::memory_order_acquire))
        {
            index = i;
            break;
        }
    }

    if (index < 0)
        return false;

    slots[(size_t) index].set = set;

    // Counted before the set is published, so the consumer cannot take this set, or any set
    // that supersedes it, without seeing the count.
    if (set.immediate)
        immediatePosts.fetch_add (1, std::memory_order_release);

    const int superseded = latest.exchange (index, std::memory_order_acq_rel);

    if (superseded >= 0)
        slots[(size_t) superseded].busy.store (false, std::memory_order_release);

    return true;
}

bool BandSetMailbox::take (BandSet& dest) noexcept
{
    const int index = latest.exchange (-1, std::memory_order_acq_rel);

    if (index < 0)
        return false;

    auto& slot = slots[(size_t) index];
    dest = slot.set;
    slot.busy.store (false, std::memory_order_release);

    // An immediate set counted since the last take is this one, one this one superseded, or one
    // about to be published: in each case the bands are meant to jump, not glide.
    const auto posts = immediatePosts.load (std::memory_order_acquire);

    if (posts != immediatePostsSeen)
    {
        dest.immediate = true;
        immediatePostsSeen = posts;
    }

    return true;
}
} // namespace Varo
