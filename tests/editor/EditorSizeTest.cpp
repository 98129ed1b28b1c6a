#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
/** An editor without a web view that sizes itself and stores its size as the plug-in's does. */
struct SizedEditor final : juce::AudioProcessorEditor
{
    explicit SizedEditor (Varo::VaroAudioProcessor& p) : juce::AudioProcessorEditor (p), owner (p)
    {
        Varo::applyStoredEditorSize (*this, p.editorWidth.load(), p.editorHeight.load());
    }
    ~SizedEditor() override { owner.editorBeingDeleted (this); }
    // Runs for every size change, the first one inside the constructor, so the processor ends up
    // holding the held-in size rather than the stored one.
    void resized() override
    {
        owner.editorWidth.store (getWidth());
        owner.editorHeight.store (getHeight());
    }
    Varo::VaroAudioProcessor& owner;
};

struct SizeCase
{
    int storedWidth, storedHeight, width, height;
};

class EditorSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P (EditorSize, TheStoredSizeIsAppliedWithinTheLimitsAndStoredBack)
{
    const auto& c = GetParam();
    Varo::VaroAudioProcessorWrapper processor;
    processor.editorWidth = c.storedWidth;
    processor.editorHeight = c.storedHeight;

    SizedEditor editor (processor);
    EXPECT_EQ (editor.getWidth(), c.width);
    EXPECT_EQ (editor.getHeight(), c.height);
    EXPECT_EQ (processor.editorWidth.load(), c.width);
    EXPECT_EQ (processor.editorHeight.load(), c.height);
    EXPECT_TRUE (editor.isResizable());
    // Resizable, yet without JUCE's own corner resizer component.
    EXPECT_EQ (editor.resizableCorner, nullptr);

    editor.setSize (800, 600);
    EXPECT_EQ (processor.editorWidth.load(), 800);
    EXPECT_EQ (processor.editorHeight.load(), 600);
}

// Each case is named after its stored size, for example "5000x5000", which expects 4096x4096.
INSTANTIATE_TEST_SUITE_P (Editor, EditorSize, ::testing::Values (
    SizeCase { 1024, 768, 1024, 768 },
    SizeCase { 1200, 200, 1200, 300 },
    SizeCase { 5000, 5000, 4096, 4096 },
    SizeCase { 400, 250, 500, 300 },
    SizeCase { 500, 300, 500, 300 },
    SizeCase { 4096, 4096, 4096, 4096 }),
    [] (const auto& p) { return std::to_string (p.param.storedWidth) + "x" + std::to_string (p.param.storedHeight); });

// A processor that has restored nothing starts at 1024x768.
TEST (EditorSize, ANewProcessorOpensAt1024By768)
{
    Varo::VaroAudioProcessorWrapper processor;
    EXPECT_EQ (processor.editorWidth.load(), 1024);
    EXPECT_EQ (processor.editorHeight.load(), 768);
    EXPECT_TRUE (processor.hasEditor());
}
} // namespace
