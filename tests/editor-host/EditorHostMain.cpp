#include "HostSession.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Fresh user folders for this run and the web processes it starts; the load-failure advice is
    // silenced so that a slow first start of the web engine cannot bring up a box mid-test.
    auto root = juce::File::createTempFile ("varo-editor-host");
    root.createDirectory();
    for (auto [name, child] : { std::pair { "HOME", "home" }, { "XDG_CONFIG_HOME", "config" },
                                { "XDG_DATA_HOME", "data" }, { "XDG_CACHE_HOME", "cache" } })
    {
        root.getChildFile (child).createDirectory();
        setenv (name, root.getChildFile (child).getFullPathName().toRawUTF8(), 1);
    }
    root.getChildFile ("config/Halden Studios/Varo Pro/.webview-warning-dismissed").create();

    VaroHost::installHostEnvironment();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    root.deleteRecursively();
    return result;
}
