/*
 * Filters the web view's navigation to two exact addresses, counting each refusal, and reports
 * failed loads to a callback instead of letting the framework navigate away. A finished load of an
 * allowed address starts polling the document's readyState on the message thread, and the page
 * counts as loaded only once that reads "complete"; it is set once and never reset. Also builds
 * the web view's fixed options: backend, initialisation data, relays, native functions bound to
 * the processor, and the resource provider.
 */
#include "editor/SinglePageBrowser.h"

#include "editor/NativeFunctions.h"
#include "plugin/VaroConstants.h"

#if JUCE_WINDOWS
 #include "platform/UserFolders.h"
#endif

namespace Varo
{
SinglePageBrowser::~SinglePageBrowser()
{
    // Emptied first, so nothing the base class does while it is torn down can reach the owner's
    // callbacks.
    onPageLoaded = nullptr;
    onLoadError = nullptr;
}

bool SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    const bool allowed = isNavigationAllowed (newURL, getResourceProviderRoot(), devServerUrl);
    // Returning false stops the navigation.
    refusedNavigations += allowed ? 0 : 1;
    return allowed;
}

void SinglePageBrowser::pageFinishedLoading (const juce::String& url)
{
    // The web view finishes loading its own blank start page too; only the page counts.
    if (! pageLoaded && isNavigationAllowed (url, getResourceProviderRoot(), devServerUrl))
        waitForCompleteDocument (0);
}

// WebKitGTK reports a finished load while the document is still "interactive", before its module
// scripts have run and registered their listeners: events sent then reach nobody. The page counts
// as loaded once the document itself says it is complete.
void SinglePageBrowser::waitForCompleteDocument (int attempt)
{
    // The answer arrives asynchronously, so the component may already be gone; the SafePointer
    // turns that into a null check.
    evaluateJavascript ("document.readyState", [safe = juce::Component::SafePointer<SinglePageBrowser> (this), attempt] (EvaluationResult result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->pageLoaded)
            return;

        if (const auto* value = result.getResult(); value != nullptr && value->toString() == "complete")
        {
            self->pageLoaded = true;
            if (self->onPageLoaded)
                self->onPageLoaded();
            return;
        }

        // Attempts run from 0 to 1200, 25 ms apart, about 30 s in all; after that polling stops
        // and pageLoaded stays false.
        if (attempt < maxReadyChecks)
            juce::Timer::callAfterDelay (readyCheckIntervalMs, [safe, attempt]
            {
                if (auto* again = safe.getComponent())
                    again->waitForCompleteDocument (attempt + 1);
            });
    });
}

bool SinglePageBrowser::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    if (onLoadError)
        onLoadError (errorInfo);

    // False keeps the framework from navigating to its own error page.
    return false;
}

bool isNavigationAllowed (const juce::String& url, const juce::String& resourceRoot, const juce::String& devServer)
{
    // Exact equality: the root with a query, a fragment or an extra path is refused.
    return url == devServer || url == resourceRoot;
}

juce::String originOf (const juce::String& address)
{
    return juce::URL (address).getOrigin();
}

const std::vector<std::pair<const char*, const char*>>& pageInitialisationData()
{
    // Built once, on the first call.
    static const std::vector<std::pair<const char*, const char*>> data {
        { "pluginVersion", "0.2.0" },
        { "companyName", "Halden Studios" },
        { "companyWebsite", companyWebsite },
        { "isDebug", "false" },
    };
    return data;
}

juce::WebBrowserComponent::Options createWebViewOptions (VaroAudioProcessor& processor,
                                                         const std::array<WebOptionsBuilder*, 18>& relays,
                                                         WebOptionsBuilder& parameterIndexReceiver,
                                                         ResourceProviderCallable resourceProvider)
{
    using Options = juce::WebBrowserComponent::Options;
    auto options = Options{};

   #if JUCE_WINDOWS
    options = options.withBackend (Options::Backend::webview2);

    // Without a per-user folder the engine keeps its own default rather than a folder at the root.
    if (auto base = Platform::roamingAppDataDirectory())
    {
        // Three nested folders under the roaming app-data folder.
        auto folder = Platform::appendPathElement (Platform::appendPathElement (Platform::appendPathElement (*base, "Halden Studios"), "Varo Pro"), "WebView2");
        options = options.withWinWebView2Options (Options::WinWebView2{}.withUserDataFolder (folder));
    }
   #endif

    options = options.withNativeIntegrationEnabled().withBackgroundColour (pageBackground);

    // Every value goes to the page as a string, so "isDebug" arrives as the text "false", not a
    // boolean.
    for (const auto& [key, value] : pageInitialisationData())
        options = options.withInitialisationData (key, juce::var (juce::String (value)));

    // Relays are added in array order, then the parameter-index receiver.
    for (auto* relay : relays)
        options = options.withOptionsFrom (*relay);

    options = options.withOptionsFrom (parameterIndexReceiver);

    for (const auto& native : nativeFunctions())
        options = options.withNativeFunction (juce::Identifier (native.name),
                                              [&processor, call = native.call] (const juce::Array<juce::var>& args,
                                                                                 juce::WebBrowserComponent::NativeFunctionCompletion completion)
                                              {
                                                  call (processor, args, std::move (completion));
                                              });

    // Resource requests are accepted from the development server's origin as well.
    return options.withResourceProvider (std::move (resourceProvider), originOf (devServerUrl));
}
} // namespace Varo
