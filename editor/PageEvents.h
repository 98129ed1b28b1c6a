#pragma once

#include "presets/Preset.h"

#include <juce_core/juce_core.h>

#include <string>

namespace Varo
{
class VaroAudioProcessor;

/** Where the editor's timer sends its events: the web view, or a test's recorder. */
struct EventSink
{
    virtual ~EventSink() = default;
    virtual void emit (const juce::Identifier& eventId, const juce::var& payload) = 0;
};

namespace PageEvents
{
    inline const juce::Identifier backendLog { "backendLog" };
    inline const juce::Identifier interpolatedState { "interpolatedState" };
    inline const juce::Identifier presetChanged { "presetChanged" };
    inline const juce::Identifier modulatorsChanged { "modulatorsChanged" };
    inline const juce::Identifier spectrumData { "spectrumData" };
    inline const juce::Identifier limiterActive { "limiterActive" };
    inline const juce::Identifier bypassActive { "bypassActive" };
} // namespace PageEvents

/** One tick of the editor's timer: the queued log lines, the band list when it was republished,
    the selected preset when one was selected, the modulators when they changed, the spectra, the
    limiter and the bypass, in that order. Before the page has loaded nothing is drained, cleared or
    sent, so what is waiting reaches the page once it is there. Message thread only; the processor's
    locks are only tried, never waited for. */
void sendPageEvents (VaroAudioProcessor& processor, EventSink& sink, bool pageLoaded);

/** The script that delivers an event to the page's listeners, as the framework's emit call does
    (the payload as JSON in a single-quoted argument of the page's dispatcher), written in one pass:
    the framework's own escaping is quadratic in the number of quotes, which a preset's JSON text
    has by the thousand, and its number formatting is slow. Numbers keep their exact value. */
juce::String eventScript (const juce::Identifier& eventId, const juce::var& payload);

/** The events of one timer tick as one script for the web view, in the order they were emitted:
    each reaches the page's listeners as the framework's emit call delivers it, and a listener that
    throws does not stop the events after it. One evaluation per tick instead of one per event
    saves the web view's per-call round trip. */
class EventScriptBatch final : public EventSink
{
public:
    void emit (const juce::Identifier& eventId, const juce::var& payload) override;
    bool isEmpty() const noexcept { return script.empty(); }

    /** The script of the events emitted so far; the batch is empty afterwards. */
    juce::String take();

private:
    std::string script;
};
} // namespace Varo
