#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Varo::Natives
{
//==============================================================================
/** True for what "openUrlInBrowser" may hand to the desktop: an http or https address with a host,
    or a mailto address; never with control characters or a leading "-" (which the opener would
    read as an option). */
bool isOpenableLink (const juce::String& text);

/** Hands a link or a folder to the desktop. Tests replace it; the page never reaches a shell. */
class LinkOpener
{
public:
    virtual ~LinkOpener() = default;

    /** Starts the desktop's opener for target; true when it was started. Message thread. */
    virtual bool open (const juce::String& target) = 0;
};

/** Runs `xdg-open target`, found on PATH, as an argument list (no shell), detached: the opener
    process is reaped at once and whatever it starts is not our child. */
class DesktopLinkOpener final : public LinkOpener
{
public:
    bool open (const juce::String& target) override;
};

/** The opener the natives use: the desktop's, unless a test has put its own in place. */
LinkOpener& getLinkOpener();

/** Puts another opener in place for its lifetime. */
class ScopedLinkOpener
{
public:
    explicit ScopedLinkOpener (LinkOpener& replacement);
    ~ScopedLinkOpener();

private:
    LinkOpener* previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedLinkOpener)
};

//==============================================================================
/** Where "reportJsError" sends a script error of the page (message with its source frame, stack,
    user agent): the crash reporter, unless a test has put its own in place. */
using ScriptErrorSink = std::function<void (const juce::String& message, const juce::String& stack, const juce::String& userAgent)>;

void reportScriptError (const juce::String& message, const juce::String& stack, const juce::String& userAgent);

class ScopedScriptErrorSink
{
public:
    explicit ScopedScriptErrorSink (ScriptErrorSink replacement);
    ~ScopedScriptErrorSink();

private:
    ScriptErrorSink previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedScriptErrorSink)
};
} // namespace Varo::Natives
