#include "crash/CrashReporter.h"

namespace Varo
{
CrashReporter& CrashReporter::getInstance()
{
    static CrashReporter instance;
    return instance;
}

void CrashReporter::initialiseCrashHandler (const juce::String&, const juce::String&) {}

void CrashReporter::addBreadcrumb (const juce::String&) {}
} // namespace Varo
