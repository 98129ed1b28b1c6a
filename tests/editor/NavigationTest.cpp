/*
 * Tests the editor's navigation filter and the data its web view options carry. A parameterised
 * suite feeds URL cases through isNavigationAllowed, using the framework's resource root and the
 * development server URL. Only those two exact strings pass; an added path, fragment or query, a
 * dropped trailing slash, changed case, other schemes and the empty string are all refused. Other
 * tests pin the resource root's value, require the development server to be a localhost http URL
 * ending in a slash, check the four page initialisation entries in order, and check that default
 * options are supported.
 */
#include "editor/SinglePageBrowser.h"
#include "plugin/VaroConstants.h"

#include <gtest/gtest.h>

namespace
{
struct NavigationCase
{
    const char* name;
    juce::String url;
    bool allowed;
};

class NavigationFilter : public ::testing::TestWithParam<NavigationCase> {};

TEST_P (NavigationFilter, AllowsExactlyTheRootAndTheDevelopmentServer)
{
    const auto& c = GetParam();
    EXPECT_EQ (Varo::isNavigationAllowed (c.url, juce::WebBrowserComponent::getResourceProviderRoot(), Varo::devServerUrl), c.allowed)
        << c.url;
}

// Computed once at namespace scope and shared by the case list and the options tests.
const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
const auto dev = Varo::devServerUrl;

// The last argument names each instance after its case's name field, so a failure reads like
// Editor/NavigationFilter.AllowsExactlyTheRootAndTheDevelopmentServer/rootQuery; these names must
// stay unique.
INSTANTIATE_TEST_SUITE_P (Editor, NavigationFilter, ::testing::Values (
    NavigationCase { "root", root, true },
    NavigationCase { "rootIndexHtml", root + "index.html", false },
    NavigationCase { "rootFragment", root + "#x", false },
    NavigationCase { "rootQuery", root + "?a=1", false },
    NavigationCase { "rootWithoutSlash", root.dropLastCharacters (1), false },
    NavigationCase { "rootUpperCase", root.toUpperCase(), false },
    NavigationCase { "devServer", dev, true },
    NavigationCase { "devServerWithoutSlash", dev.dropLastCharacters (1), false },
    NavigationCase { "devServerUpperCase", dev.toUpperCase(), false },
    NavigationCase { "devServerPath", dev + "index.html", false },
    NavigationCase { "aboutBlank", "about:blank", false },
    NavigationCase { "dataUrl", "data:text/plain,x", false },
    NavigationCase { "fileUrl", "file:///etc/passwd", false },
    NavigationCase { "website", "https://example.org/", false },
    NavigationCase { "empty", "", false }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (WebViewOptions, TheResourceRootIsTheFrameworksAndTheDevelopmentServerIsLocal)
{
    EXPECT_EQ (root, "juce://juce.backend/");
    EXPECT_TRUE (dev.startsWith ("http://localhost:"));
    EXPECT_TRUE (dev.endsWith ("/"));
    EXPECT_EQ (Varo::originOf (dev), dev.dropLastCharacters (1));
}

TEST (WebViewOptions, InitialisationDataIsFourTextsInOrder)
{
    const auto& data = Varo::pageInitialisationData();
    ASSERT_EQ (data.size(), 4u);
    EXPECT_STREQ (data[0].first, "pluginVersion");
    EXPECT_STREQ (data[0].second, "0.2.0");
    EXPECT_STREQ (data[1].first, "companyName");
    EXPECT_STREQ (data[1].second, "Halden Studios");
    EXPECT_STREQ (data[2].first, "companyWebsite");
    EXPECT_TRUE (juce::URL (data[2].second).isWellFormed());
    EXPECT_STREQ (data[3].first, "isDebug");
    EXPECT_STREQ (data[3].second, "false");
}

TEST (WebViewOptions, TheDefaultEngineIsUsedOnLinux)
{
    EXPECT_TRUE (juce::WebBrowserComponent::areOptionsSupported (juce::WebBrowserComponent::Options{}));
}
} // namespace
