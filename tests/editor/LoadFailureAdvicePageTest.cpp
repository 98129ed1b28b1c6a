// The load-failure advice in the real editor: a box shown over a page that was only slow goes away
// when the page finishes loading, and a box never outlives its editor.
#include "WebViewHarness.h"

#include "editor/LoadFailureAdvice.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

using namespace VaroTest;

namespace
{
juce::AlertWindow* findAdvice()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->getName() == Varo::loadFailureAdviceTitle() && alert->isVisible())
                return alert;
    return nullptr;
}

/** A user who has never silenced the advice. */
class AdviceInTheEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        harness.openEditor();
        ASSERT_NE (harness.editor(), nullptr);
        ASSERT_FALSE (harness.editor()->getBrowser().pageLoaded);

        // The editor's 3-second check, run before the page has loaded, as on a machine where it
        // takes longer than that.
        Varo::showWebViewLoadWarning (harness.editor());
        ASSERT_TRUE (pumpUntil ([] { return findAdvice() != nullptr; }, 5000)) << "no advice shown";
    }

    void TearDown() override
    {
        harness.closeEditor();
        pump (50);
        if (auto* alert = findAdvice())
            alert->exitModalState (0);
    }

    TempUserFolders folders;
    juce::File marker { folders.config.getChildFile ("Halden Studios/Varo Pro/.webview-warning-dismissed") };
    EditorHarness harness;
};

TEST_F (AdviceInTheEditor, GoesAwayWhenTheSlowPageFinishesLoading)
{
    ASSERT_TRUE (harness.waitForPage());
    EXPECT_TRUE (pumpUntil ([] { return findAdvice() == nullptr; }, 5000)) << "the advice stayed over a loaded page";

    // Taken away, not answered: the user has silenced nothing.
    EXPECT_FALSE (marker.exists());
}

TEST_F (AdviceInTheEditor, GoesWithItsEditor)
{
    harness.closeEditor();
    EXPECT_TRUE (pumpUntil ([] { return findAdvice() == nullptr; }, 5000)) << "the advice outlived its editor";
    EXPECT_FALSE (marker.exists());
}

TEST_F (AdviceInTheEditor, AnsweredBeforeThePageLoadsItStaysAnswered)
{
    auto* alert = findAdvice();
    ASSERT_NE (alert, nullptr);
    alert->exitModalState (1); // "Don't show again"
    ASSERT_TRUE (pumpUntil ([&] { return marker.existsAsFile(); }, 5000));

    ASSERT_TRUE (harness.waitForPage());
    pump (200);
    EXPECT_EQ (findAdvice(), nullptr);
    EXPECT_TRUE (marker.existsAsFile());
}
} // namespace
