/*
 * Collects log lines from any thread and hands them out in a single order taken from one counter.
 * Text lines go into a sorted vector under a spin lock. Parameter changes go into a lock-free ring
 * whose slot turn says whether the slot is free for position p (turn p) or holds the record for p
 * (turn p + 1). drain formats the ring's records, merges them with the text lines by order, trims
 * to maxLines and moves everything out.
 */
#include "plugin/BackendLog.h"

#include <algorithm>

namespace Varo
{
namespace
{
    const char* const slopeNames[] = { "6 dB/oct", "12 dB/oct", "24 dB/oct", "48 dB/oct" };
    const char* const keyNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const char* const scaleNames[] = { "Off", "Major", "Minor", "Harmonic Min", "Penta Maj", "Penta Min", "Blues" };

    template <size_t N>
    juce::String choiceName (const char* const (&names)[N], float value)
    {
        // Clamps and truncates to an index: 2.7 gives 2, -3 gives 0, and NaN or infinity gives the
        // first name.
        const int index = std::isfinite (value) ? (int) juce::jlimit (0.0f, (float) (N - 1), value) : 0;
        return names[index];
    }

    juce::String onOff (float value) { return value >= 0.5f ? "ON" : "OFF"; }
} // namespace

BackendLogQueue::BackendLogQueue()
{
    // Slot i starts free for position i; the consumer later moves it to position + ringSize for
    // the next lap.
    for (size_t i = 0; i < ringSize; ++i)
        ring[i].turn.store (i, std::memory_order_relaxed);
    lines.reserve (64);
}

juce::String BackendLogQueue::format (ParameterEvent event, float v)
{
    const juce::String value (v);
    switch (event)
    {
        case ParameterEvent::morph:              return "Morph parameter changed: " + value;
        case ParameterEvent::gainScale:          return "Intensity parameter changed: " + value;
        case ParameterEvent::qScale:             return "Sharpness parameter changed: " + value;
        case ParameterEvent::driveScale:         return "Drive parameter changed: " + value;
        // Shown as a whole number clamped to 0..4; non-finite values show 0.
        case ParameterEvent::oversamplingFactor: return "Oversampling Factor parameter changed: "
                                                        + juce::String (std::isfinite (v) ? (int) juce::jlimit (0.0f, 4.0f, v) : 0);
        case ParameterEvent::inputGain:          return "Input Gain parameter changed: " + value + " dB";
        case ParameterEvent::outputGain:         return "Output Gain parameter changed: " + value + " dB";
        case ParameterEvent::mix:                return "Mix parameter changed: " + value + "%";
        case ParameterEvent::highpassFreq:       return "Highpass Freq parameter changed: " + value + " Hz";
        case ParameterEvent::lowpassFreq:        return "Lowpass Freq parameter changed: " + value + " Hz";
        case ParameterEvent::highpassSlope:      return "Highpass Slope parameter changed: " + choiceName (slopeNames, v);
        case ParameterEvent::lowpassSlope:       return "Lowpass Slope parameter changed: " + choiceName (slopeNames, v);
        case ParameterEvent::bypass:             return "Bypass parameter changed: " + onOff (v);
        case ParameterEvent::delta:              return "Delta parameter changed: " + onOff (v);
        case ParameterEvent::scaleKey:           return "Scale Key parameter changed: " + choiceName (keyNames, v);
        case ParameterEvent::scaleType:          return "Scale Type parameter changed: " + choiceName (scaleNames, v);
    }
    return {};
}

void BackendLogQueue::add (const juce::String& text)
{
    // The number is taken before the lock, so a later number may be inserted first; the backward
    // scan places each line after every line whose order is not greater.
    const auto order = nextOrder.fetch_add (1);
    const juce::SpinLock::ScopedLockType sl (lock);
    auto position = lines.end();
    while (position != lines.begin() && std::prev (position)->order > order)
        --position;
    lines.insert (position, { order, text });
    trimLocked();
}

// A bounded multi-producer queue (one turn counter per slot): producers claim a position with a
// compare-and-swap, fill the slot and hand it over by advancing its turn. No producer ever waits.
void BackendLogQueue::addParameterChange (ParameterEvent event, float value) noexcept
{
    // Taken before a slot is won, so slot order and order numbers can differ; the consumer sorts
    // them.
    const auto order = nextOrder.fetch_add (1, std::memory_order_relaxed);
    auto pos = enqueuePos.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& slot = ring[pos % ringSize];
        const auto turn = slot.turn.load (std::memory_order_acquire);
        // Zero means the slot is free for this position; negative means it still holds a record
        // from the previous lap (the ring is full); positive means another producer took the
        // position.
        const auto diff = (intptr_t) turn - (intptr_t) pos;

        if (diff == 0)
        {
            if (enqueuePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
            {
                slot.order = order;
                slot.event = event;
                slot.value = value;
                // The release store publishes the fields above to the consumer's acquire load.
                slot.turn.store (pos + 1, std::memory_order_release);
                return;
            }
        }
        else if (diff < 0)
        {
            return; // full: the newest record is dropped
        }
        else
        {
            pos = enqueuePos.load (std::memory_order_relaxed);
        }
    }
}

void BackendLogQueue::collectRecordsLocked()
{
    std::vector<Line> records;
    for (;;)
    {
        auto& slot = ring[dequeuePos % ringSize];
        // Stops at the first slot not yet published, even when later slots are ready; a later
        // drain collects them.
        if (slot.turn.load (std::memory_order_acquire) != dequeuePos + 1)
            break;

        records.push_back ({ slot.order, format (slot.event, slot.value) });
        slot.turn.store (dequeuePos + ringSize, std::memory_order_release);
        ++dequeuePos;
    }

    if (records.empty())
        return;

    // Producers fill their slots in whatever order they won them.
    std::stable_sort (records.begin(), records.end(), [] (const Line& a, const Line& b) { return a.order < b.order; });

    // Both inputs are sorted by order, so the merge keeps the vector sorted.
    std::vector<Line> merged;
    merged.reserve (lines.size() + records.size());
    std::merge (lines.begin(), lines.end(), records.begin(), records.end(), std::back_inserter (merged),
                [] (const Line& a, const Line& b) { return a.order < b.order; });
    lines.swap (merged);
}

void BackendLogQueue::trimLocked()
{
    // Keeps the newest maxLines: 1005 lines lose their first 5.
    if (lines.size() > (size_t) maxLines)
        lines.erase (lines.begin(), lines.end() - maxLines);
}

juce::StringArray BackendLogQueue::drain()
{
    std::vector<Line> taken;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        collectRecordsLocked();
        trimLocked();
        // Leaves lines empty, so the StringArray is built outside the lock.
        taken.swap (lines);
    }

    juce::StringArray result;
    result.ensureStorageAllocated ((int) taken.size());
    for (auto& line : taken)
        result.add (line.text);
    return result;
}
} // namespace Varo
