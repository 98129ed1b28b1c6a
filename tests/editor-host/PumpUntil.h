#pragma once

#include "EditorSession.h"

#include <functional>

namespace VaroTest
{
/** How long a test waits for the page to show. On a busy machine the web engine can take tens of
    seconds to start; only a test that fails waits this long. */
inline constexpr int pageTimeoutMs = 90000;

/** Runs the message loop until the predicate holds or the time runs out; answers the predicate. */
inline bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return predicate();
        VaroHost::pumpMessageLoop (20);
    }
    return true;
}
} // namespace VaroTest
