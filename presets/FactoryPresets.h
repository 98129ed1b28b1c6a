#pragma once

#include "presets/Preset.h"

#include <vector>

namespace Varo
{
/** The category a factory document's file name gives: the pieces between "--" separators, all but
    the last; ["General"] when the name has no separator. "Bass--808-character.json" gives ["Bass"]. */
juce::StringArray categoryPathFromFileName (const juce::String& fileName);

/** One embedded factory document as the build stored it. */
struct FactoryPresetResource
{
    juce::String resourceName;
    juce::String fileName;
};

/** The embedded factory documents, in ascending byte order of their file names. */
std::vector<FactoryPresetResource> getFactoryPresetResources();

/** The bytes of an embedded document; an empty block when the build holds no such resource. */
juce::MemoryBlock getFactoryPresetBytes (const juce::String& resourceName);

/** Every embedded document that reads as a preset, in list order, each with its category. */
std::vector<Preset> readFactoryPresets();
} // namespace Varo
