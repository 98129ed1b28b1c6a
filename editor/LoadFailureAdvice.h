#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Varo
{
class VaroAudioProcessorEditor;

/** The host kinds whose advice differs. */
enum class HostKind
{
    abletonLive6to11,
    abletonLiveOther,
    other
};

/** The kind of the host this process runs in, from the framework's host detection. */
HostKind detectHostKind();

const juce::String& loadFailureAdviceTitle();
const juce::String& loadFailureAdviceMessage (HostKind kind);

/** ".webview-warning-dismissed" in "Halden Studios"/"Varo Pro" of the per-user folder; nothing
    when the per-user folder cannot be determined (no marker is then read or written). */
std::optional<juce::File> dismissedAdviceMarker();

/** Takes a shown advice box away (nothing once it has been answered). The box also goes when the
    last copy of this is dropped. */
using CloseAdvice = std::function<void()>;

/** Shows the advice box; `onAnswer` gets true for "Don't show again" and false for "OK" or a box
    the user closed (not for one taken away). */
struct AdvicePresenter
{
    virtual ~AdvicePresenter() = default;
    virtual CloseAdvice show (const juce::String& title, const juce::String& message, std::function<void (bool dontShowAgain)> onAnswer) = 0;
};

/** The framework's ok/cancel box with a warning icon, "Don't show again" and "OK", attached to no
    window: up (modal, without a modal loop) when show() returns, and gone the moment it is taken
    away, whether or not another box is in front of it. */
struct AlertWindowPresenter final : AdvicePresenter
{
    CloseAdvice show (const juce::String& title, const juce::String& message, std::function<void (bool)> onAnswer) override;
};

/** The check made 3 seconds after an editor opens: when the page has not loaded and the user has
    not silenced the advice, shows the advice for the host kind; "Don't show again" creates the
    marker (with its folders). Answers what takes the box away again, empty when none was shown. */
CloseAdvice adviseIfPageFailedToLoad (bool pageLoaded, const std::optional<juce::File>& marker, HostKind hostKind,
                                      AdvicePresenter& presenter);

/** The body of the editor's 3-second callback: does nothing once the editor is gone, and checks
    once per editor (a second call adds no second box). A box it shows goes away when the page
    finishes loading after all, or with the editor. */
void showWebViewLoadWarning (juce::Component::SafePointer<VaroAudioProcessorEditor> editor);
} // namespace Varo
