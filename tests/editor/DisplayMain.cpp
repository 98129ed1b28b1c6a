// Main of the web-view suites: the web view's helper process is this executable started again with
// "--juce-gtkwebkitfork-child", so that argument is answered before anything else. The run and each
// of its tests get fresh HOME and XDG folders, and no web process outlives the run.
#include "WebViewHarness.h"

#include <juce_gui_extra/juce_gui_extra.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, const_cast<const char* const*> (argv));

    std::signal (SIGPIPE, SIG_IGN);
    VaroTest::IsolatedUserFolders folders;

    int result = 0;
    {
        // Makes the framework start the web view's helper from this executable, as an app does.
        VaroTest::actAsStandaloneApp();
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append (new VaroTest::FreshUserFoldersPerTest);
        result = RUN_ALL_TESTS();
    }

    VaroTest::endLeftoverChildProcesses();
    return result;
}
