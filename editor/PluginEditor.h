#pragma once

#include "editor/ResourceProvider.h"
#include "editor/SinglePageBrowser.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

namespace Varo
{
class VaroAudioProcessor;

/** The window sizes an editor accepts; a stored size outside them is clamped. */
struct EditorSizeLimits
{
    static constexpr int minWidth = 500, minHeight = 300, maxWidth = 4096, maxHeight = 4096;
};

/** Makes the editor resizable by the host (no corner resizer), applies the stored size and then
    the limits, which clamp it: the editor's resized() stores what results. */
void applyStoredEditorSize (juce::AudioProcessorEditor& editor, int storedWidth, int storedHeight);

/** The plug-in's editor window: the web page in a single-page web view, the 18 parameter relays
    and their attachments (one undo history with preset loads), the parameter under the mouse for
    the host, and a 33 ms timer that pushes live data to the page.

    The web view, with the helper process and web engine it starts, is made when the editor is
    first placed in a window: hosts built on the framework make an editor only to learn whether
    there is one, and delete it at once. */
class VaroAudioProcessorEditor : public juce::AudioProcessorEditor,
                                 public juce::Timer
{
public:
    explicit VaroAudioProcessorEditor (VaroAudioProcessor& processor);
    ~VaroAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;
    int getControlParameterIndex (juce::Component& component) override;

    void timerCallback() override;

    /** The resource provider: the front-end archive, built-in pages and the live spectra. */
    std::optional<Resource> serveResource (const juce::String& path);

    /** The web view, made now if the editor has not been placed in a window yet. */
    SinglePageBrowser& getBrowser();

    /** Set by the load-failure check, which runs once per editor. */
    bool loadFailureChecked = false;

    /** Takes the size a state restore left in the processor, within the limits, leaving the
        processor's values as restored. */
    void applyRestoredSize();

private:
    VaroAudioProcessor& audioProcessor;

    // The processor analyses its spectra only while an editor is there to show them.
    VaroAudioProcessor::EditorPresence presence { audioProcessor };
    bool applyingRestoredSize = false;

    void createBrowserOnceShown();

    juce::WebSliderRelay morphSlider { "morphSlider" };
    juce::WebSliderRelay gainScaleSlider { "gainScaleSlider" };
    juce::WebSliderRelay qScaleSlider { "qScaleSlider" };
    juce::WebSliderRelay driveScaleSlider { "driveScaleSlider" };
    juce::WebSliderRelay inputGainSlider { "inputGainSlider" };
    juce::WebSliderRelay outputGainSlider { "outputGainSlider" };
    juce::WebSliderRelay mixSlider { "mixSlider" };
    juce::WebSliderRelay oversamplingFactor { "oversamplingFactor" };
    juce::WebSliderRelay highpassFreqSlider { "highpassFreqSlider" };
    juce::WebSliderRelay lowpassFreqSlider { "lowpassFreqSlider" };
    juce::WebSliderRelay highpassSlopeSlider { "highpassSlopeSlider" };
    juce::WebSliderRelay lowpassSlopeSlider { "lowpassSlopeSlider" };
    juce::WebToggleButtonRelay bypassToggle { "bypassToggle" };
    juce::WebToggleButtonRelay deltaToggle { "deltaToggle" };
    juce::WebToggleButtonRelay highpassEnabledToggle { "highpassEnabledToggle" };
    juce::WebToggleButtonRelay lowpassEnabledToggle { "lowpassEnabledToggle" };
    juce::WebSliderRelay scaleKeySlider { "scaleKeySlider" };
    juce::WebSliderRelay scaleTypeSlider { "scaleTypeSlider" };

    juce::WebControlParameterIndexReceiver parameterIndexReceiver;

    /** The parameter state writes values into the undo history on a timer of its own, so that two
        gestures in quick succession (a switch, then a value typed) would become one step: each
        gesture's values are written in as it ends. */
    struct GestureEnds final : juce::AudioProcessorParameter::Listener
    {
        explicit GestureEnds (VaroAudioProcessor& p);
        ~GestureEnds() override;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override;
        VaroAudioProcessor& processor;
    };

    GestureEnds gestureEnds { audioProcessor };

    ResourceProvider resourceProvider;
    std::unique_ptr<SinglePageBrowser> browser;

    juce::WebSliderParameterAttachment morphAttachment;
    juce::WebSliderParameterAttachment gainScaleAttachment;
    juce::WebSliderParameterAttachment qScaleAttachment;
    juce::WebSliderParameterAttachment driveScaleAttachment;
    juce::WebSliderParameterAttachment inputGainAttachment;
    juce::WebSliderParameterAttachment outputGainAttachment;
    juce::WebSliderParameterAttachment mixAttachment;
    juce::WebSliderParameterAttachment oversamplingFactorAttachment;
    juce::WebSliderParameterAttachment highpassFreqAttachment;
    juce::WebSliderParameterAttachment lowpassFreqAttachment;
    juce::WebSliderParameterAttachment highpassSlopeAttachment;
    juce::WebSliderParameterAttachment lowpassSlopeAttachment;
    juce::WebToggleButtonParameterAttachment bypassAttachment;
    juce::WebToggleButtonParameterAttachment deltaAttachment;
    juce::WebToggleButtonParameterAttachment highpassEnabledAttachment;
    juce::WebToggleButtonParameterAttachment lowpassEnabledAttachment;
    juce::WebSliderParameterAttachment scaleKeyAttachment;
    juce::WebSliderParameterAttachment scaleTypeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VaroAudioProcessorEditor)
};
} // namespace Varo
