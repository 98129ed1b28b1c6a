// The load-failure advice in the real editor: a box shown over a page that was only slow goes away
// when the page finishes loading, and a box never outlives its editor.
#include "WebViewHarness.h"

#include "editor/LoadFailureAdvice.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

using namespace VaroTest;

namespace
{
std::vector<juce::AlertWindow*> advicesShown()
{
    std::vector<juce::AlertWindow*> shown;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->getName() == Varo::loadFailureAdviceTitle() && alert->isVisible())
                shown.push_back (alert);
    return shown;
}

juce::AlertWindow* findAdvice()
{
    const auto shown = advicesShown();
    return shown.empty() ? nullptr : shown.front();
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

TEST_F (AdviceInTheEditor, TheEditorsOwnCheckAddsNoSecondBox)
{
    // On a machine where the page takes longer than 3 seconds the editor's own check comes after
    // one already made: the editor keeps the one box.
    Varo::showWebViewLoadWarning (harness.editor());
    pump (200);
    EXPECT_EQ (advicesShown().size(), 1u);

    ASSERT_TRUE (harness.waitForPage());
    EXPECT_TRUE (pumpUntil ([] { return findAdvice() == nullptr; }, 5000)) << "the advice stayed over a loaded page";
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

/** Several instances opened at once on a slow machine each show their advice; the boxes stack. */
TEST (AdviceOfSeveralEditors, EachGoesWhenItsPageLoads)
{
    TempUserFolders folders;
    EditorHarness first, second;
    for (auto* h : { &first, &second })
    {
        h->openEditor();
        ASSERT_NE (h->editor(), nullptr);
        ASSERT_FALSE (h->editor()->getBrowser().pageLoaded);
        Varo::showWebViewLoadWarning (h->editor());
    }
    ASSERT_TRUE (pumpUntil ([] { return advicesShown().size() == 2; }, 5000)) << advicesShown().size() << " boxes";

    ASSERT_TRUE (first.waitForPage());
    ASSERT_TRUE (second.waitForPage());
    EXPECT_TRUE (pumpUntil ([] { return advicesShown().empty(); }, 5000)) << advicesShown().size() << " boxes stayed over loaded pages";
    EXPECT_FALSE (folders.config.getChildFile ("Halden Studios/Varo Pro/.webview-warning-dismissed").exists());
}

/** The box itself, as the editor's check shows it. */
TEST (AdviceBox, TakenAwayAtOnceEvenBehindAnotherBox)
{
    Varo::AlertWindowPresenter presenter;
    int answers = 0;
    const auto count = [&answers] (bool) { ++answers; };

    auto closeBehind = presenter.show (Varo::loadFailureAdviceTitle(), "behind", count);
    ASSERT_EQ (advicesShown().size(), 1u) << "up as soon as it is shown";
    auto* behind = advicesShown().front();
    auto closeInFront = presenter.show (Varo::loadFailureAdviceTitle(), "in front", count);
    ASSERT_EQ (advicesShown().size(), 2u);
    auto* inFront = advicesShown()[advicesShown()[0] == behind ? 1 : 0];
    ASSERT_TRUE (inFront->isCurrentlyModal (true));
    ASSERT_FALSE (behind->isCurrentlyModal (true));

    // The one behind goes, at once; the one in front stays.
    closeBehind();
    EXPECT_EQ (advicesShown(), std::vector<juce::AlertWindow*> { inFront });
    pump (100);
    EXPECT_EQ (advicesShown(), std::vector<juce::AlertWindow*> { inFront });

    // Dropping the last copy of the close takes the box away too; taking away twice is harmless.
    closeInFront = nullptr;
    EXPECT_TRUE (advicesShown().empty());
    closeBehind();
    pump (100);
    EXPECT_TRUE (advicesShown().empty());
    EXPECT_EQ (answers, 0) << "a box taken away is not answered";
}

TEST (AdviceBox, AnAnswerOnItsWayIsKeptWhenTheBoxIsTakenAway)
{
    Varo::AlertWindowPresenter presenter;
    std::vector<bool> answers;
    auto close = presenter.show (Varo::loadFailureAdviceTitle(), "answered", [&answers] (bool dontShowAgain) { answers.push_back (dontShowAgain); });
    auto* box = findAdvice();
    ASSERT_NE (box, nullptr);

    // "Don't show again" pressed, and the page loads before the answer has been delivered.
    box->exitModalState (1);
    close();
    close = nullptr;
    EXPECT_TRUE (pumpUntil ([&] { return ! answers.empty(); }, 2000));
    EXPECT_EQ (answers, std::vector<bool> { true });
    EXPECT_TRUE (pumpUntil ([] { return findAdvice() == nullptr; }, 2000));
}
} // namespace
