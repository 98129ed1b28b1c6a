#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Varo
{
/** Hands immutable snapshots from non-real-time threads to the audio thread.

    Writers publish a shared_ptr; the audio thread borrows the raw pointer and marks it in use (a
    hazard pointer), so it never touches a reference count and never frees anything. Writers keep
    every replaced snapshot alive until the audio thread no longer marks it. */
template <typename T>
class SnapshotSlot
{
public:
    SnapshotSlot() = default;
    ~SnapshotSlot() = default;

    /** Publishes a new snapshot (may be null). Not for the audio thread. */
    void publish (std::shared_ptr<const T> next)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (current != nullptr)
            retired.push_back (std::move (current));
        current = std::move (next);
        published.store (current.get(), std::memory_order_seq_cst);
        reclaimLocked();
    }

    /** The current snapshot, shared. Not for the audio thread. */
    std::shared_ptr<const T> get() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return current;
    }

    /** Audio thread: the current snapshot, valid until the next acquire on this slot. */
    const T* acquire() noexcept
    {
        for (;;)
        {
            auto* p = published.load (std::memory_order_seq_cst);
            hazard.store (p, std::memory_order_seq_cst);
            if (published.load (std::memory_order_seq_cst) == p)
                return p;
        }
    }

    /** Frees what the audio thread no longer uses. Not for the audio thread. */
    void reclaim()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        reclaimLocked();
    }

    size_t retiredCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return retired.size();
    }

private:
    void reclaimLocked()
    {
        auto* inUse = hazard.load (std::memory_order_seq_cst);
        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [inUse] (const std::shared_ptr<const T>& p) { return p.get() != inUse; }),
                       retired.end());
    }

    mutable std::mutex mutex;
    std::shared_ptr<const T> current;
    std::vector<std::shared_ptr<const T>> retired;
    std::atomic<const T*> published { nullptr };
    std::atomic<const T*> hazard { nullptr };
};
} // namespace Varo
