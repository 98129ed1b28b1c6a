#include "platform/UserFolders.h"

#include <cstdlib>

namespace Varo::Platform
{
namespace
{
    std::optional<juce::String> absoluteEnv (const char* name)
    {
        const char* value = std::getenv (name);
        if (value == nullptr)
            return std::nullopt;

        const juce::String text { juce::CharPointer_UTF8 (value) };
        if (! text.startsWithChar ('/') || text.length() < 2)
            return std::nullopt;

        return text.trimCharactersAtEnd ("/");
    }
} // namespace

std::optional<juce::File> roamingAppDataDirectory()
{
    if (auto xdg = absoluteEnv ("XDG_CONFIG_HOME"))
        return juce::File (*xdg);

    if (auto home = absoluteEnv ("HOME"))
        return juce::File (*home + "/.config");

    return std::nullopt;
}

juce::File appendPathElement (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

bool isStrictlyInside (const juce::File& path, const juce::File& folder)
{
    const auto base = folder.getFullPathName() + juce::File::getSeparatorString();
    const auto full = path.getFullPathName();
    return full.length() > base.length() && full.startsWith (base);
}
} // namespace Varo::Platform
