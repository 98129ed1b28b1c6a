#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Varo
{
/** The queue of readable log lines that the editor forwards to the page.

    Lines come from any thread. Text lines (`add`) may allocate and take a short spin lock, so they
    are for threads that may block. Parameter changes (`addParameterChange`) are small records in a
    fixed-size lock-free ring, safe on the audio thread: nothing is allocated or formatted there;
    `drain` formats them into the same text later. One sequence counter orders both kinds. */
class BackendLogQueue
{
public:
    enum class ParameterEvent : uint8_t
    {
        morph, gainScale, qScale, driveScale, oversamplingFactor, inputGain, outputGain, mix,
        highpassFreq, lowpassFreq, highpassSlope, lowpassSlope, bypass, delta, scaleKey, scaleType
    };

    static constexpr int maxLines = 1000;
    static constexpr size_t ringSize = 1024;

    BackendLogQueue();

    /** Appends a text line (not for the audio thread). The oldest lines go beyond maxLines. */
    void add (const juce::String& line);

    /** Records a parameter change without allocating or blocking; dropped when the ring is full. */
    void addParameterChange (ParameterEvent event, float value) noexcept;

    /** All pending lines, oldest first; the queue is left empty. */
    juce::StringArray drain();

    /** The log text of a parameter change. */
    static juce::String format (ParameterEvent event, float value);

private:
    struct Line
    {
        uint64_t order = 0;
        juce::String text;
    };

    struct Slot
    {
        std::atomic<size_t> turn { 0 };
        uint64_t order = 0;
        ParameterEvent event = ParameterEvent::morph;
        float value = 0.0f;
    };

    void collectRecordsLocked();
    void trimLocked();

    std::atomic<uint64_t> nextOrder { 0 };

    juce::SpinLock lock;
    std::vector<Line> lines; // guarded by lock; kept in order

    std::array<Slot, ringSize> ring;
    std::atomic<size_t> enqueuePos { 0 };
    size_t dequeuePos = 0; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (BackendLogQueue)
};
} // namespace Varo
