#include "editor/LoadFailureAdvice.h"

#include "editor/PluginEditor.h"
#include "platform/FileInput.h"
#include "platform/UserFolders.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Varo
{
HostKind detectHostKind()
{
    using Type = juce::PluginHostType::HostType;
    const juce::PluginHostType host;

    for (auto live : { Type::AbletonLive6, Type::AbletonLive7, Type::AbletonLive8, Type::AbletonLive9,
                       Type::AbletonLive10, Type::AbletonLive11 })
        if (host.type == live)
            return HostKind::abletonLive6to11;

    return host.isAbletonLive() ? HostKind::abletonLiveOther : HostKind::other;
}

const juce::String& loadFailureAdviceTitle()
{
    static const juce::String title { "Interface Failed to Load" };
    return title;
}

const juce::String& loadFailureAdviceMessage (HostKind kind)
{
    static const juce::String live6to11 {
        "Varo's interface failed to load. This is usually caused by Ableton's 'Auto-Scale Plugin Window' setting.\n\n"
        "To fix this:\n"
        "1. Go to Ableton's Options > Preferences > Look/Feel\n"
        "2. Disable 'Auto-Scale Plugin Window'\n"
        "3. Save your Live Set and reopen it (or restart Ableton)"
    };
    static const juce::String liveOther {
        "Varo's interface failed to load. This is usually caused by Ableton's Auto-Scale setting.\n\n"
        "To fix this:\n"
        "1. Right-click the plugin title bar in Ableton's device chain\n"
        "2. Uncheck 'Auto-Scale Plugin'\n"
        "3. Save your Live Set and reopen it (or restart Ableton)"
    };
    static const juce::String anyOther {
        "Varo's interface failed to load. This may be caused by display scaling settings in your DAW.\n\n"
        "Try disabling any plugin window scaling options in your DAW's preferences, then close and reopen this plugin."
    };

    switch (kind)
    {
        case HostKind::abletonLive6to11: return live6to11;
        case HostKind::abletonLiveOther: return liveOther;
        case HostKind::other: break;
    }
    return anyOther;
}

std::optional<juce::File> dismissedAdviceMarker()
{
    const auto base = Platform::roamingAppDataDirectory();
    if (! base)
        return std::nullopt;

    using Platform::appendPathElement;
    return appendPathElement (appendPathElement (appendPathElement (*base, "Halden Studios"), "Varo Pro"),
                              ".webview-warning-dismissed");
}

CloseAdvice AlertWindowPresenter::show (const juce::String& title, const juce::String& message, std::function<void (bool)> onAnswer)
{
    const auto options = juce::MessageBoxOptions::makeOptionsOkCancel (juce::MessageBoxIconType::WarningIcon, title, message,
                                                                       "Don't show again", "OK", nullptr);
    auto box = std::make_shared<juce::ScopedMessageBox> (juce::AlertWindow::showScopedAsync (options, [onAnswer = std::move (onAnswer)] (int result)
    {
        onAnswer (result == 1);
    }));

    return [box] { box->close(); };
}

CloseAdvice adviseIfPageFailedToLoad (bool pageLoaded, const std::optional<juce::File>& marker, HostKind hostKind,
                                      AdvicePresenter& presenter)
{
    if (pageLoaded)
        return {};

    // Only a regular file silences the advice (stat only: a FIFO or device there is never opened).
    if (marker && Platform::isRegularFile (*marker))
        return {};

    return presenter.show (loadFailureAdviceTitle(), loadFailureAdviceMessage (hostKind), [marker] (bool dontShowAgain)
    {
        // Without a per-user folder nothing is written: never a marker at the filesystem root.
        if (dontShowAgain && marker)
            marker->create();
    });
}

void showWebViewLoadWarning (juce::Component::SafePointer<VaroAudioProcessorEditor> editor)
{
    if (editor == nullptr)
        return;

    static AlertWindowPresenter presenter;
    auto& browser = editor->getBrowser();

    if (auto close = adviseIfPageFailedToLoad (browser.pageLoaded, dismissedAdviceMarker(), detectHostKind(), presenter))
    {
        // A slow page that loads after all takes the advice back. The browser keeps the box until
        // then, so it also goes with the editor rather than outlive the plug-in's window.
        browser.onPageLoaded = [loaded = std::move (browser.onPageLoaded), close = std::move (close)]
        {
            if (loaded)
                loaded();

            close();
        };
    }
}
} // namespace Varo
