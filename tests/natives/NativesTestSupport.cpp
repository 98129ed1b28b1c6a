/*
 * Helpers shared by the native-function tests. describe turns a juce::var into a kind-tagged text,
 * so assertions can tell true from 1, and matches compares such texts, allowing a trailing-star
 * prefix. NativesHarness::call looks up a native in Varo::nativeFunctions, runs it on the
 * harness's processor with an answer callback, and checks that exactly one answer arrived. observe
 * gathers into one text, for tests to compare before and after a call: preset, modulation, undo,
 * working-preset and flag state, the temp folder tree, recorded links and script errors. Script
 * errors reach scriptErrors through the sink the constructor installs.
 */
#include "NativesTestSupport.h"

namespace VaroTest
{
std::string describe (const juce::var& value)
{
    // Void and undefined both become "void", so a description cannot tell them apart.
    if (value.isVoid() || value.isUndefined())
        return "void";

    // Bool is tested before the numeric kinds, so a true var yields "bool:true" and never "int:1".
    if (value.isBool())
        return std::string ("bool:") + ((bool) value ? "true" : "false");

    // Both integer widths share the "int:" tag; the value passes through int64 so a 64-bit value
    // keeps all its digits.
    if (value.isInt() || value.isInt64())
        return "int:" + juce::String ((juce::int64) value).toStdString();

    if (value.isDouble())
        return "double:" + juce::String ((double) value).toStdString();

    if (value.isString())
        return "string:" + value.toString().toStdString();

    // Every remaining kind is written as JSON with no spacing, e.g. an object with a=1 gives
    // object:{"a":1}; only isArray selects "array:", everything else is tagged "object:".
    const auto json = juce::JSON::toString (value, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none)).toStdString();
    return (value.isArray() ? "array:" : "object:") + json;
}

bool matches (const std::string& description, const std::string& expected)
{
    // A trailing '*' turns the rest into a prefix: expected.size()-1 characters are compared from
    // the start of both strings, so "int:*" matches "int:5". An empty expected skips this branch
    // and matches only an empty description.
    if (! expected.empty() && expected.back() == '*')
        return description.compare (0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;

    return description == expected;
}

juce::var malformedText()
{
    // A lone surrogate: JUCE's JSON parser refuses one, but a String can hold it, as UTF-8 bytes that
    // are not well-formed.
    return "a" + juce::String::charToString ((juce::juce_wchar) 0xd800) + "b";
}

//==============================================================================
NativesHarness::NativesHarness()
    : errorScope ([this] (const juce::String& m, const juce::String& s, const juce::String& u) { scriptErrors.push_back ({ m, s, u }); })
{
}

juce::var NativesHarness::call (const char* name, const juce::Array<juce::var>& args)
{
    const auto& table = Varo::nativeFunctions();
    // Exact C-string comparison, first entry with the name wins.
    const auto found = std::find_if (table.begin(), table.end(), [name] (const auto& f) { return std::strcmp (f.name, name) == 0; });

    if (found == table.end())
    {
        // An unknown name records a failure but carries on, returning a void var.
        ADD_FAILURE() << "no native named " << name;
        return {};
    }

    // Reset for each call so lastAnswerCount reports only this call; the callback overwrites
    // answer, so with several answers the last one is returned.
    answerCount = 0;
    juce::var answer;
    found->call (harness.processor, args, [this, &answer] (juce::var v)
    {
        ++answerCount;
        answer = std::move (v);
    });

    // Counted right after the native returns, so an answer delivered later on another path would
    // not be counted here.
    EXPECT_EQ (answerCount, 1) << name;
    return answer;
}

std::string NativesHarness::observe() const
{
    auto& p = const_cast<Varo::VaroAudioProcessor&> (static_cast<const Varo::VaroAudioProcessor&> (harness.processor));
    auto& m = p.presetManager;
    std::string text;
    auto line = [&text] (const std::string& key, const std::string& value) { text += key + ": " + value + "\n"; };

    line ("presets", describe (m.getPresetEntries()));
    line ("selection", p.getCurrentPresetName().toStdString());
    line ("modulation", describe (p.modulationEngine.modulationToVar()));
    line ("undo", p.undoManager.getUndoDescriptions().joinIntoString ("|").toStdString()
                      + " / redo " + p.undoManager.getRedoDescriptions().joinIntoString ("|").toStdString());
    line ("working", std::string (m.hasWorkingPreset() ? "yes " : "no ") + m.getSourcePresetName().toStdString() + " "
                         + m.getWorkingPresetJson().toStdString()
                         + (m.getWorkingPreset() != nullptr ? describe (m.getWorkingPreset()->modulation) : ""));
    // Flags are digits: edit mode, modulation suspended and morph preview back to back, then the
    // edit state index, e.g. "100 2 sidebar 0".
    line ("flags", std::to_string (p.editModeActive.load()) + std::to_string (p.modulationSuspended.load())
                       + std::to_string (p.morphPreviewEnabled.load()) + " " + std::to_string (p.editStateIndex.load())
                       + " sidebar " + std::to_string (p.modulationSidebarCollapsed.load()));

    // One line per entry of the temp folder tree, so creations, renames and moves to the trash
    // show up in the text.
    for (const auto& entry : folders.tree())
        line ("file", entry);

    line ("opened", opener.opened.joinIntoString ("|").toStdString());

    for (const auto& e : scriptErrors)
        line ("script error", (e.message + " / " + e.stack + " / " + e.userAgent).toStdString());

    return text;
}

bool NativesHarness::processNoise (int blocks)
{
    // Noise length is whole blocks of the harness's block size, e.g. 4 blocks of 256 samples give
    // 1024 samples.
    auto buffer = noise (harness.blockSize * blocks);
    harness.process (buffer);
    return allFinite (buffer);
}
} // namespace VaroTest
