#pragma once

#include <juce_core/juce_core.h>

namespace Varo
{
/** Process-wide crash reporter. (Minimal stand-in until the real reporter lands.) */
class CrashReporter
{
public:
    static CrashReporter& getInstance();

    void initialiseCrashHandler (const juce::String& pluginVersion, const juce::String& buildDate);
    void addBreadcrumb (const juce::String& text);

    juce::String hostName;

private:
    CrashReporter() = default;
};
} // namespace Varo
