#pragma once

#include "OutputFile.h"
#include "XCapture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

namespace VaroHost
{
/** Runs the plug-in's processBlock on a thread of its own at the pace of real time, with pink noise
    at about -18 dBFS in, as a DAW keeps processing while a plug-in's window shows. */
class RealtimeAudio
{
public:
    RealtimeAudio (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize);
    ~RealtimeAudio();

    void start();
    void stop();
    juce::int64 blocksProcessed() const noexcept { return blocks.load(); }

private:
    void run();

    juce::AudioPluginInstance& plugin;
    const double sampleRate;
    const int blockSize;
    std::atomic<bool> running { false };
    std::atomic<juce::int64> blocks { 0 };
    std::thread thread;
};

/** A top-level window that shows a plug-in's editor, as a host shows it. */
class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioPluginInstance& plugin);
    ~EditorWindow() override;

    void closeButtonPressed() override { closeRequested = true; }

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    /** The X window of this top-level window (0 before it is on screen). */
    unsigned long getXWindow() const;

    /** This window's own pixels, from its first frame on, whatever other window covers it on
        screen (followed before it was first shown). */
    bool capture (WindowPixels& pixels, std::string& error) { return ownPixels.capture (pixels, error); }

    /** False when the window's own image cannot be read and captures read the screen instead. */
    bool readsOwnImage() const noexcept { return ownPixels.readsOwnImage(); }

    bool closeRequested = false;

private:
    WindowCapture ownPixels;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** Lets the message loop run for a while. */
void pumpMessageLoop (int milliseconds);

/** How a capture looks: how many distinct colours it has, and what share of its pixels lie within
    a small distance of a colour. */
int countDistinctColours (const WindowPixels& pixels);
double shareOfColour (const WindowPixels& pixels, juce::Colour colour, int tolerance = 6);

juce::Image toImage (const WindowPixels& pixels);
/** Writes the image as a PNG file through an OutputFile: the target (an absolute path) is the
    whole picture or stays as it was. */
bool writePng (const juce::Image& image, const std::string& target, juce::String& error);

/** The page's own colours: its background, panels and the response curve. */
namespace PageColours
{
    inline const juce::Colour background { 0xff101217 };
    inline const juce::Colour panel { 0xff1a1d24 };
    inline const juce::Colour curve { 0xff4fd6c6 };
} // namespace PageColours

/** True when a capture shows the page: many colours, the page's panels and its curve. */
bool looksLikeThePage (const WindowPixels& pixels);

/** Waits until the window shows the drawn page and keeps showing it: a capture that looks like the
    page, and `settleMs` later (the spectra filling) another one that still does, which is the one
    kept. A capture that does not look like the page starts the wait again. False, with a reason,
    when that does not happen within the time or the window is closed. Runs the message loop. */
bool captureDrawnPage (EditorWindow& window, double timeoutSeconds, WindowPixels& pixels, juce::String& error, int settleMs = 700);
} // namespace VaroHost
