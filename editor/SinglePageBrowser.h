#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <functional>
#include <optional>

namespace Varo
{
class VaroAudioProcessor;

/** The editor's web view. It shows one document: navigation is allowed only to the resource root
    and to the page's development server, and it records when the page has finished loading. */
struct SinglePageBrowser : public juce::WebBrowserComponent
{
    using juce::WebBrowserComponent::WebBrowserComponent;
    ~SinglePageBrowser() override;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

    /** Set once the page (the resource root or the development server) has finished loading and
        its document is complete; never cleared. */
    bool pageLoaded = false;
    std::function<void()> onPageLoaded;

    /** Told about a failed load instead of navigating to an error page: the framework's error
        navigation would replace the one document this view shows. */
    std::function<void (const juce::String&)> onLoadError;

    /** How many navigations the filter has refused (for diagnostics). */
    int refusedNavigations = 0;

private:
    static constexpr int readyCheckIntervalMs = 25;
    static constexpr int maxReadyChecks = 1200; // 30 s
    void waitForCompleteDocument (int attempt);
};

/** The navigation filter: whole-string, case-sensitive equality with one of the two addresses. */
bool isNavigationAllowed (const juce::String& url, const juce::String& resourceRoot, const juce::String& devServer);

/** "scheme://host:port" of an address, as the resource provider's allowed origin. */
juce::String originOf (const juce::String& address);

using ResourceProviderCallable = juce::WebBrowserComponent::ResourceProvider;
// The framework declares its options-builder base outside its namespace.
using WebOptionsBuilder = ::OptionsBuilder<juce::WebBrowserComponent::Options>;

/** Everything the web view knows about this plug-in, fixed when the editor is created: engine,
    native integration, the page's initialisation data, the 18 relays (in the editor's member
    order) and the parameter-index receiver, the native functions with this processor, and the
    resource provider with the development server's origin. */
juce::WebBrowserComponent::Options createWebViewOptions (VaroAudioProcessor& processor,
                                                         const std::array<WebOptionsBuilder*, 18>& relays,
                                                         WebOptionsBuilder& parameterIndexReceiver,
                                                         ResourceProviderCallable resourceProvider);

/** The initialisation entries handed to the page, in the order they are added. */
const std::vector<std::pair<const char*, const char*>>& pageInitialisationData();

/** The page's own background (its --bg): the editor and the web view show it until the page is
    drawn, so the window never flashes another colour while the web engine starts. */
inline const juce::Colour pageBackground { 0xff121419 };

/** The maker's web site, as the page's "companyWebsite". */
inline constexpr const char* companyWebsite = "https://haldenstudios.com/";
} // namespace Varo
