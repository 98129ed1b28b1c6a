#include "platform/UserFolders.h"

#include "platform/Utf8.h"

namespace Varo::Platform
{
namespace
{
    // An absolute folder named by an environment variable. A value with "." or ".." in it, one that
    // is the filesystem root ("/", "//") or one that is not valid UTF-8 counts as unset: nothing is
    // ever written at the root.
    std::optional<juce::File> absoluteFolderFromEnv (const char* name, const char* child)
    {
        const auto value = environmentText (name);
        if (! value.has_value())
            return std::nullopt;

        const auto& text = *value;
        if (! text.startsWithChar ('/'))
            return std::nullopt;

        for (const auto& piece : juce::StringArray::fromTokens (text, "/", {}))
            if (piece == "." || piece == "..")
                return std::nullopt;

        const juce::File folder { text };
        if (folder.getFullPathName().isEmpty() || folder.isRoot())
            return std::nullopt;

        return child == nullptr ? folder : appendPathElement (folder, child);
    }
} // namespace

std::optional<juce::File> roamingAppDataDirectory()
{
    if (auto xdg = absoluteFolderFromEnv ("XDG_CONFIG_HOME", nullptr))
        return xdg;

    return absoluteFolderFromEnv ("HOME", ".config");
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
