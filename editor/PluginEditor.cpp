/*
 * Builds the plug-in window. The constructor restores the stored size, binds 18 web relays to
 * their parameters through attachments that share the processor's undo manager, and starts a 33 ms
 * timer. The web view is made lazily, the first time the editor has a native window, and its
 * resource callback routes requests to the resource provider. Each timer tick first applies a size
 * left by a state restore, then gathers the page events into one batch and evaluates it as a
 * single script. Members are declared so that relays outlive the browser and attachments that
 * point at them.
 */
#include "editor/PluginEditor.h"

#include "editor/LoadFailureAdvice.h"
#include "editor/PageEvents.h"
#include "editor/WebKitLibraries.h"
#include "plugin/PluginProcessor.h"
#include "plugin/VaroConstants.h"

namespace Varo
{
namespace
{
    // Looks up a parameter by the ID's string; each ID passed here must exist in the parameter
    // state.
    juce::RangedAudioParameter& parameter (VaroAudioProcessor& processor, const juce::ParameterID& id)
    {
        auto* p = processor.valueTreeState.getParameter (id.getParamID());
        jassert (p != nullptr);
        return *p;
    }

} // namespace

VaroAudioProcessorEditor::GestureEnds::GestureEnds (VaroAudioProcessor& p) : processor (p)
{
    // Listens to every parameter of the processor, so any gesture's end, from any control, is
    // seen.
    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);
}

VaroAudioProcessorEditor::GestureEnds::~GestureEnds()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);
}

void VaroAudioProcessorEditor::GestureEnds::parameterGestureChanged (int, bool starting)
{
    // The editor's gestures end on the message thread; the state tree belongs to it.
    if (! starting && juce::MessageManager::existsAndIsCurrentThread())
        processor.valueTreeState.copyState();
}

void applyStoredEditorSize (juce::AudioProcessorEditor& editor, int storedWidth, int storedHeight)
{
    editor.setResizable (true, false);
    editor.setSize (storedWidth, storedHeight);
    editor.setResizeLimits (EditorSizeLimits::minWidth, EditorSizeLimits::minHeight,
                            EditorSizeLimits::maxWidth, EditorSizeLimits::maxHeight);
}

VaroAudioProcessorEditor::VaroAudioProcessorEditor (VaroAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      resourceProvider (processAssetArchive(), processAssetsFolder(),
                        SpectrumSource { p.spectrumLock, p.inputSpectrum, p.outputSpectrum }),
      morphAttachment (parameter (p, ParamIDs::morph), morphSlider, &p.undoManager),
      gainScaleAttachment (parameter (p, ParamIDs::gainScale), gainScaleSlider, &p.undoManager),
      qScaleAttachment (parameter (p, ParamIDs::qScale), qScaleSlider, &p.undoManager),
      driveScaleAttachment (parameter (p, ParamIDs::driveScale), driveScaleSlider, &p.undoManager),
      inputGainAttachment (parameter (p, ParamIDs::inputGain), inputGainSlider, &p.undoManager),
      outputGainAttachment (parameter (p, ParamIDs::outputGain), outputGainSlider, &p.undoManager),
      mixAttachment (parameter (p, ParamIDs::mix), mixSlider, &p.undoManager),
      oversamplingFactorAttachment (parameter (p, ParamIDs::oversamplingFactor), oversamplingFactor, &p.undoManager),
      highpassFreqAttachment (parameter (p, ParamIDs::highpassFreq), highpassFreqSlider, &p.undoManager),
      lowpassFreqAttachment (parameter (p, ParamIDs::lowpassFreq), lowpassFreqSlider, &p.undoManager),
      highpassSlopeAttachment (parameter (p, ParamIDs::highpassSlope), highpassSlopeSlider, &p.undoManager),
      lowpassSlopeAttachment (parameter (p, ParamIDs::lowpassSlope), lowpassSlopeSlider, &p.undoManager),
      bypassAttachment (parameter (p, ParamIDs::bypass), bypassToggle, &p.undoManager),
      deltaAttachment (parameter (p, ParamIDs::delta), deltaToggle, &p.undoManager),
      highpassEnabledAttachment (parameter (p, ParamIDs::highpassEnabled), highpassEnabledToggle, &p.undoManager),
      lowpassEnabledAttachment (parameter (p, ParamIDs::lowpassEnabled), lowpassEnabledToggle, &p.undoManager),
      scaleKeyAttachment (parameter (p, ParamIDs::scaleKey), scaleKeySlider, &p.undoManager),
      scaleTypeAttachment (parameter (p, ParamIDs::scaleType), scaleTypeSlider, &p.undoManager)
{
    // Without this, the first tick would apply the same size a second time through
    // applyRestoredSize.
    p.editorSizeRestored.store (false); // the stored size is applied right here
    // setSize runs resized(), which stores the clamped result back into the processor. For
    // example, a stored 5000 x 200 opens as 4096 x 300 and is saved that way.
    applyStoredEditorSize (*this, p.editorWidth.load(), p.editorHeight.load());

    CrashReporter::getInstance().setHostName (juce::AudioProcessor::getWrapperTypeDescription (p.wrapperType));

    // About 30 ticks a second.
    startTimer (33);
}

VaroAudioProcessorEditor::~VaroAudioProcessorEditor()
{
    stopTimer();
}

SinglePageBrowser& VaroAudioProcessorEditor::getBrowser()
{
    if (browser != nullptr)
        return *browser;

    auto& p = audioProcessor;
    // The relay list must include every relay, so the page can reach each one by name. The
    // resource callback captures this editor, which owns the browser and so outlives it.
    browser = std::make_unique<SinglePageBrowser> (createWebViewOptions (p,
                                                   { &morphSlider, &gainScaleSlider, &qScaleSlider, &driveScaleSlider,
                                                     &inputGainSlider, &outputGainSlider, &mixSlider, &oversamplingFactor,
                                                     &highpassFreqSlider, &lowpassFreqSlider, &highpassSlopeSlider, &lowpassSlopeSlider,
                                                     &bypassToggle, &deltaToggle, &highpassEnabledToggle, &lowpassEnabledToggle,
                                                     &scaleKeySlider, &scaleTypeSlider },
                                                   parameterIndexReceiver,
                                                   [this] (const juce::String& path) { return serveResource (path); }));

    // The web view has loaded the WebKit libraries into this process by now.
    keepWebKitLibrariesLoaded();

    browser->onLoadError = [&p] (const juce::String& error) { p.addBackendLog ("Page failed to load: " + error); };

    // A page opened later than the last republication of the band list would show no curve until
    // the morph moves: the current list is sent with the first events the page receives.
    browser->onPageLoaded = [&p] { p.interpolatedStateChanged.store (true); };

    addAndMakeVisible (*browser);
    browser->setBounds (getLocalBounds());
    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    // The SafePointer becomes null if the editor is deleted within the three seconds, so the
    // warning check never receives a dangling editor.
    juce::Timer::callAfterDelay (3000, [safe = juce::Component::SafePointer<VaroAudioProcessorEditor> (this)]
    {
        showWebViewLoadWarning (safe);
    });

    return *browser;
}

void VaroAudioProcessorEditor::createBrowserOnceShown()
{
    // A peer exists only once the editor sits in a native window. Both hierarchy and visibility
    // changes call this because either may come first when a host shows the editor. The null check
    // keeps a second call from doing anything.
    if (browser == nullptr && getPeer() != nullptr)
        getBrowser();
}

void VaroAudioProcessorEditor::parentHierarchyChanged()
{
    createBrowserOnceShown();
}

void VaroAudioProcessorEditor::visibilityChanged()
{
    createBrowserOnceShown();
}

void VaroAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (pageBackground);
}

void VaroAudioProcessorEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (0, 0, getWidth(), getHeight());

    // A restored size beyond the limits opens clamped, but the processor keeps what was restored.
    if (applyingRestoredSize)
        return;

    audioProcessor.editorWidth.store (getWidth());
    audioProcessor.editorHeight.store (getHeight());
}

void VaroAudioProcessorEditor::applyRestoredSize()
{
    // The flag is reset when this scope ends, so later user resizes are stored again.
    const juce::ScopedValueSetter<bool> restoring (applyingRestoredSize, true);
    setSize (juce::jlimit (EditorSizeLimits::minWidth, EditorSizeLimits::maxWidth, audioProcessor.editorWidth.load()),
             juce::jlimit (EditorSizeLimits::minHeight, EditorSizeLimits::maxHeight, audioProcessor.editorHeight.load()));
}

int VaroAudioProcessorEditor::getControlParameterIndex (juce::Component&)
{
    // The component is ignored: the index is whichever parameter the page last reported under the
    // mouse.
    return parameterIndexReceiver.getControlParameterIndex();
}

void VaroAudioProcessorEditor::timerCallback()
{
    // exchange reads and clears the flag in one step, so each restore is applied once. This runs
    // even before the web view exists.
    if (audioProcessor.editorSizeRestored.exchange (false))
        applyRestoredSize();

    if (browser == nullptr)
        return;

    EventScriptBatch batch;
    // pageLoaded is passed on so that events are held back, not lost, until the page can receive
    // them.
    sendPageEvents (audioProcessor, batch, browser->pageLoaded);

    // As the framework's emit-if-visible call does. Every evaluation asks for its result: on Linux
    // the framework pairs results with callbacks in order, so one without a callback would hand its
    // result to the next.
    if (! batch.isEmpty() && browser->isVisible())
        browser->evaluateJavascript (batch.take(), [] (juce::WebBrowserComponent::EvaluationResult) {});
}

std::optional<Resource> VaroAudioProcessorEditor::serveResource (const juce::String& path)
{
    return resourceProvider.serve (path);
}
} // namespace Varo
