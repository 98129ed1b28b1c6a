#pragma once
// Saved states built for tests and benchmarks: a state with an edit applied, and a state whose root
// carries many extra attributes.
#include "plugin/PluginProcessor.h"

#include <cstring>
#include <functional>
#include <string>

namespace VaroTest
{
/** The state a fresh processor saves, with edit applied to its XML. */
inline juce::MemoryBlock stateWith (const std::function<void (juce::XmlElement&)>& edit)
{
    Varo::VaroAudioProcessorWrapper source;
    juce::MemoryBlock block;
    source.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    edit (*xml);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

/** Adds count attributes a0="v", a1="v", ... to the root. Written as text: XmlElement::setAttribute
    looks each name up, which would take minutes for a hundred thousand. */
inline juce::MemoryBlock withRootAttributes (const juce::MemoryBlock& block, int count)
{
    std::string text (static_cast<const char*> (block.getData()) + 8, block.getSize() - 8);
    text.resize (std::strlen (text.c_str()));
    std::string extra;

    for (int i = 0; i < count; ++i)
        extra += " a" + std::to_string (i) + "=\"v\"";

    const auto root = text.find ('<', text.find ("?>"));
    text.insert (text.find_first_of (" />", root), extra);

    juce::MemoryBlock out;
    juce::MemoryOutputStream stream (out, false);
    stream.writeInt (0x21324356);
    stream.writeInt ((int) text.size());
    stream.write (text.data(), text.size());
    stream.writeByte (0);
    return out;
}
} // namespace VaroTest
