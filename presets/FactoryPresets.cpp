/*
 * Lists the preset documents embedded in the binary, sorted by file name, and turns each JSON one
 * into a Preset whose category comes from its file name rather than its contents.
 * readFactoryPresets walks getFactoryPresetResources, fetches each resource's bytes, parses them
 * and drops any that fail.
 */
#include "presets/FactoryPresets.h"

#include "presets/PresetJson.h"

#include <VaroFactoryPresetData.h>

#include <algorithm>
#include <cstring>

namespace Varo
{
juce::StringArray categoryPathFromFileName (const juce::String& fileName)
{
    auto stem = fileName;

    // The last ".json" anywhere in the name is cut off, ignoring case, so "A--B.JSON" gives the
    // stem "A--B".
    if (const auto extension = fileName.lastIndexOfIgnoreCase (".json"); extension >= 0)
        stem = fileName.substring (0, extension);

    juce::StringArray pieces;

    for (int start = 0;;)
    {
        const auto separator = stem.indexOf (start, "--");

        if (separator < 0)
        {
            pieces.add (stem.substring (start));
            break;
        }

        pieces.add (stem.substring (start, separator));
        // Skips both separator characters, so "A--B--C" yields the pieces A, B and C; the final
        // piece is dropped below, leaving [A, B].
        start = separator + 2;
    }

    if (pieces.size() < 2)
        return { "General" };

    pieces.remove (pieces.size() - 1);
    return pieces;
}

std::vector<FactoryPresetResource> getFactoryPresetResources()
{
    std::vector<int> order;

    for (int i = 0; i < VaroFactoryPresetData::namedResourceListSize; ++i)
        order.push_back (i);

    // The list order is the file names' byte order, whatever order the build listed the files in.
    std::sort (order.begin(), order.end(), [] (int a, int b)
    {
        return std::strcmp (VaroFactoryPresetData::originalFilenames[a],
                            VaroFactoryPresetData::originalFilenames[b]) < 0;
    });

    std::vector<FactoryPresetResource> resources;
    resources.reserve (order.size());

    for (auto i : order)
        resources.push_back ({ juce::String (juce::CharPointer_UTF8 (VaroFactoryPresetData::namedResourceList[i])),
                               juce::String (juce::CharPointer_UTF8 (VaroFactoryPresetData::originalFilenames[i])) });

    return resources;
}

juce::MemoryBlock getFactoryPresetBytes (const juce::String& resourceName)
{
    int size = 0;

    // A resource that exists but has zero bytes also yields an empty block.
    if (const auto* data = VaroFactoryPresetData::getNamedResource (resourceName.toRawUTF8(), size); data != nullptr && size > 0)
        return { data, (size_t) size };

    return {};
}

std::vector<Preset> readFactoryPresets()
{
    std::vector<Preset> presets;

    for (const auto& resource : getFactoryPresetResources())
    {
        // This test is case-sensitive, so a name ending in ".JSON" is skipped here even though
        // categoryPathFromFileName would accept it.
        if (! resource.fileName.endsWith (".json"))
            continue;

        int size = 0;
        const auto* data = VaroFactoryPresetData::getNamedResource (resource.resourceName.toRawUTF8(), size);

        if (data == nullptr)
            continue;

        const auto text = size > 0 ? juce::String::fromUTF8 (data, size) : juce::String();
        auto preset = parsePresetJson (text);

        // Documents that do not parse are left out without any report.
        if (! preset.has_value())
            continue;

        // Overwrites whatever category the document itself held.
        preset->categoryPath = categoryPathFromFileName (resource.fileName);
        presets.push_back (std::move (*preset));
    }

    return presets;
}
} // namespace Varo
