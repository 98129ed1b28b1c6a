#include "editor/LoadFailureAdvice.h"

#include "editor/PluginEditor.h"
#include "platform/FileInput.h"
#include "platform/UserFolders.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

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

namespace
{
    /** One advice box on the desktop, owned by the modal stack until it is answered or taken away.
        Taking it away deletes the window at once, whichever window is in front of it: the
        framework's own scoped box only ends its modal state while it is the front-most one, so a
        box behind another (a second editor's advice, a host's dialog) would stay for good. */
    class ShownAdvice
    {
    public:
        ShownAdvice (const juce::String& title, const juce::String& message, std::function<void (bool)> onAnswer)
        {
            auto* box = juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (title, message, "Don't show again", "OK", {},
                                                                                     juce::MessageBoxIconType::WarningIcon, 2, nullptr);
            state->window = box;

            // Shown here, not from a later message: nothing can ask to take it away before it is up.
            box->enterModalState (true, juce::ModalCallbackFunction::create ([state = state, onAnswer = std::move (onAnswer)] (int result)
            {
                if (! state->takenAway)
                    onAnswer (result == 1);
            }), true);
        }

        ~ShownAdvice() { takeAway(); }

        void takeAway()
        {
            auto* box = state->window.getComponent();
            state->window = nullptr;

            // A box the user has answered is on its way out with the answer: left to the modal stack.
            if (box == nullptr || ! box->isCurrentlyModal (false))
                return;

            // Deleting a modal window ends its modal state; its callback then finds it taken away.
            state->takenAway = true;
            delete box;
        }

    private:
        struct State
        {
            juce::Component::SafePointer<juce::AlertWindow> window;
            bool takenAway = false;
        };
        std::shared_ptr<State> state = std::make_shared<State>();

        JUCE_DECLARE_NON_COPYABLE (ShownAdvice)
    };
} // namespace

CloseAdvice AlertWindowPresenter::show (const juce::String& title, const juce::String& message, std::function<void (bool)> onAnswer)
{
    auto shown = std::make_shared<ShownAdvice> (title, message, std::move (onAnswer));
    return [shown] { shown->takeAway(); };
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
    if (editor == nullptr || std::exchange (editor->loadFailureChecked, true))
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
