#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace VaroTest
{
/** True when JUCE's process-wide pool of Identifier names already holds this name. The pool keeps
    the text it is first given: a name it did not hold comes back in the very buffer it was handed.
    Finding out adds the name when it was missing, so ask about each name once.

    The pool drops names nobody else holds every 30 s, the next time it is used: call
    holdPoolStill() before the work whose names are in question. */
inline bool identifierPoolHolds (const std::string& name)
{
    const auto text = juce::String::fromUTF8 (name.data(), (int) name.size()); // a buffer of its own
    const juce::Identifier identifier (text);
    return identifier.toString().getCharPointer().getAddress() != text.getCharPointer().getAddress();
}

/** Collects the pool's garbage now, so that it does not by itself for the next 30 s. */
inline void holdPoolStill()
{
    juce::StringPool::getGlobalPool().garbageCollect();
}
} // namespace VaroTest
