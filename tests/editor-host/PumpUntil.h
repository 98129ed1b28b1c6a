#pragma once

#include "EditorSession.h"

#include <functional>

namespace VaroTest
{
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
