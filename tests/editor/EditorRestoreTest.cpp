#include "WebViewHarness.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using VaroTest::EditorHarness;

// Hosts restore projects on threads of their own while the editor may be open: the editor takes
// the restored size on the message thread, within its limits, and the processor keeps the size as
// restored (a later save writes it back unchanged).
TEST (EditorWindow, AStateRestoredOnAnotherThreadResizesTheOpenEditor)
{
    EditorHarness harness;
    harness.openEditor();
    ASSERT_NE (harness.editor(), nullptr);

    juce::MemoryBlock state;
    {
        Varo::VaroAudioProcessorWrapper source;
        source.editorWidth = 5000;
        source.editorHeight = 250;
        source.getStateInformation (state);
    }

    std::thread restorer ([&] { harness.processor().setStateInformation (state.getData(), (int) state.getSize()); });
    restorer.join();

    ASSERT_TRUE (VaroTest::pumpUntil ([&] { return harness.editor()->getWidth() == 4096; }, 5000));
    EXPECT_EQ (harness.editor()->getHeight(), 300);
    EXPECT_EQ (harness.processor().editorWidth.load(), 5000);
    EXPECT_EQ (harness.processor().editorHeight.load(), 300);

    // The user's own resizing is stored again.
    harness.editor()->setSize (800, 600);
    EXPECT_EQ (harness.processor().editorWidth.load(), 800);
    EXPECT_EQ (harness.processor().editorHeight.load(), 600);
}
} // namespace
