/*
 * Hosts a plug-in's editor the way a DAW would and judges when the editor has drawn. RealtimeAudio
 * keeps feeding pink noise through processBlock on its own thread, paced by a steady-clock
 * deadline. EditorWindow creates the editor and makes its WindowCapture follow the X window before
 * the window is mapped, and only then shows it. captureDrawnPage runs the message loop, captures
 * the window's own pixels and tests each capture with looksLikeThePage, which weighs the shares of
 * the page's colours and a colour count. toImage and writePng turn the capture that is kept into a
 * PNG file written through OutputFile.
 */
#include "EditorSession.h"

#include <chrono>
#include <optional>
#include <set>
#include <unordered_set>

namespace VaroHost
{
RealtimeAudio::RealtimeAudio (juce::AudioPluginInstance& p, double rate, int block)
    : plugin (p), sampleRate (rate), blockSize (block)
{
}

RealtimeAudio::~RealtimeAudio() { stop(); }

void RealtimeAudio::start()
{
    // exchange makes a second start a no-op while running: only the call that flips the flag from
    // false to true spawns the thread.
    if (running.exchange (true))
        return;
    thread = std::thread ([this] { run(); });
}

void RealtimeAudio::stop()
{
    // Clearing the flag first lets the loop finish its current block and leave. join then waits
    // for it, so the plug-in is not processed after stop returns. The destructor calls this too,
    // and it does nothing to the thread when start was never called, because that thread is not
    // joinable.
    running.store (false);
    if (thread.joinable())
        thread.join();
}

void RealtimeAudio::run()
{
    // One buffer serves as both input and output, because processBlock works in place. For
    // example, a stereo main input plus a stereo sidechain, with a stereo output, gives a
    // 4-channel buffer.
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    // A fixed seed gives the same noise on every run.
    juce::Random random (0x5eed);
    float b0 = 0, b1 = 0, b2 = 0; // pink-noise filter state

    // One block's duration. For example, 512 samples at 48000 Hz is about 10.7 ms.
    const auto period = std::chrono::duration<double> (blockSize / sampleRate);
    auto deadline = std::chrono::steady_clock::now();

    while (running.load())
    {
        buffer.clear();
        auto* left = buffer.getWritePointer (0);
        for (int i = 0; i < blockSize; ++i)
        {
            const float white = random.nextFloat() * 2.0f - 1.0f;
            // Three one-pole low-pass filters of the same white noise, summed with a share of the
            // white noise itself, give the pink slope. The final factor scales the result down to
            // the level stated for the class.
            b0 = 0.99765f * b0 + white * 0.0990460f;
            b1 = 0.96300f * b1 + white * 0.2965164f;
            b2 = 0.57000f * b2 + white * 1.0526913f;
            left[i] = 0.06f * (b0 + b1 + b2 + white * 0.1848f);
        }
        // Channel 0 is copied to channel 1 only when the main input has at least two channels.
        // Sidechain channels and any further channels stay silent.
        for (int ch = 1; ch < juce::jmin (2, plugin.getMainBusNumInputChannels()); ++ch)
            buffer.copyFrom (ch, 0, buffer, 0, 0, blockSize);

        plugin.processBlock (buffer, midi);
        blocks.fetch_add (1);

        // The deadline advances by whole periods from the first one, not from each wake-up. A late
        // block is therefore made up by a shorter sleep, and the average pace stays real time.
        // After an overrun, sleep_until returns at once until the loop has caught up.
        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
        std::this_thread::sleep_until (deadline);
    }
}

//==============================================================================
EditorWindow::EditorWindow (juce::AudioPluginInstance& plugin)
    : juce::DocumentWindow (plugin.getName(), juce::Colours::black, juce::DocumentWindow::closeButton, true)
{
    // The window owns the editor through the unique_ptr and only shows it non-owned, so its own
    // destructor controls the order of teardown.
    editor.reset (plugin.createEditorIfNeeded());
    setUsingNativeTitleBar (true);
    if (editor != nullptr)
        setContentNonOwned (editor.get(), true);
    // The window is resizable only when there is an editor that allows it.
    setResizable (editor != nullptr && editor->isResizable(), false);
    setTopLeftPosition (0, 0);

    // The X window exists but is not mapped yet. The capture's own connection knows it once the
    // framework's connection has sent it: a request with a reply (the pointer's position) sends
    // everything before it at once, where waiting for the framework to flush could take until
    // the page has loaded on a busy X server (and then no frame before the page is seen).
    juce::Desktop::getInstance().getMousePosition();
    // The capture gets up to 200 tries of 5 ms each (about one second) to start following the X
    // window. The message loop runs between tries so that the window's creation reaches the X
    // server.
    for (int attempt = 0; attempt < 200 && ! ownPixels.follow (getXWindow()); ++attempt)
        pumpMessageLoop (5);

    // The window is shown only once following has been tried, so the capture can see its first
    // frame.
    setVisible (true);
}

EditorWindow::~EditorWindow()
{
    // The content is detached before the editor is destroyed, so the window never points at a
    // deleted component.
    clearContentComponent();
    editor.reset();
}

unsigned long EditorWindow::getXWindow() const
{
    return (unsigned long) (juce::pointer_sized_uint) getWindowHandle();
}

void pumpMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

//==============================================================================
int countDistinctColours (const WindowPixels& pixels)
{
    std::set<uint32_t> colours (pixels.argb.begin(), pixels.argb.end());
    return (int) colours.size();
}

double shareOfColour (const WindowPixels& pixels, juce::Colour colour, int tolerance)
{
    if (pixels.argb.empty())
        return 0.0;

    size_t near = 0;
    for (auto p : pixels.argb)
    {
        // Channels are compared one by one and alpha is ignored. For example, a tolerance of 6
        // around 0x10 accepts 0x0a to 0x16 in that channel.
        const int r = (int) ((p >> 16) & 0xff), g = (int) ((p >> 8) & 0xff), b = (int) (p & 0xff);
        if (std::abs (r - colour.getRed()) <= tolerance && std::abs (g - colour.getGreen()) <= tolerance
            && std::abs (b - colour.getBlue()) <= tolerance)
            ++near;
    }
    return (double) near / (double) pixels.argb.size();
}

juce::Image toImage (const WindowPixels& pixels)
{
    // The size is at least 1x1, because juce::Image needs a positive size. The loops below then
    // write nothing for an empty capture.
    juce::Image image (juce::Image::RGB, juce::jmax (1, pixels.width), juce::jmax (1, pixels.height), false);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            data.setPixelColour (x, y, juce::Colour (pixels.argb[(size_t) y * (size_t) pixels.width + (size_t) x]));
    return image;
}

bool writePng (const juce::Image& image, const std::string& target, juce::String& error)
{
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    // The image is encoded in memory before any file is created, so an encoding failure leaves the
    // target as it was.
    if (! png.writeImageToStream (image, encoded))
    {
        error = "cannot encode the PNG image";
        return false;
    }
    auto file = OutputFile::create (target, error);
    // The && chain stops at the first failure, so finish runs only after a successful create and
    // write.
    return file != nullptr && file->write (encoded.getData(), encoded.getDataSize(), error) && file->finish (error);
}

namespace
{
    bool hasMoreColoursThan (const WindowPixels& pixels, size_t count)
    {
        // This stops as soon as count+1 distinct colours have been seen, so a busy capture is not
        // scanned to its end.
        std::unordered_set<uint32_t> colours;
        for (auto p : pixels.argb)
            if (colours.insert (p).second && colours.size() > count)
                return true;
        return false;
    }
} // namespace

// For an 800x600 capture (480000 pixels) this needs more than 48000 background pixels, more than
// 24000 panel pixels, more than 240 pixels within 12 of the curve colour, and at least 65 distinct
// colours.
bool looksLikeThePage (const WindowPixels& pixels)
{
    // The cheap tests first: a frame before the page fails at the background's share.
    return shareOfColour (pixels, PageColours::background) > 0.10
        && shareOfColour (pixels, PageColours::panel) > 0.05
        && shareOfColour (pixels, PageColours::curve, 12) > 0.0005
        && hasMoreColoursThan (pixels, 64);
}

bool captureDrawnPage (EditorWindow& window, double timeoutSeconds, WindowPixels& pixels, juce::String& error, int settleMs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto elapsedMs = [start] { return juce::Time::getMillisecondCounterHiRes() - start; };
    std::optional<double> pageSince;
    // This is the reason kept if no capture ever succeeds. Each failed capture overwrites it.
    std::string captureError = "the window never showed";
    bool captured = false;

    while (elapsedMs() < timeoutSeconds * 1000.0)
    {
        // closeButtonPressed sets this flag. It is checked once per round of about 100 ms.
        if (window.closeRequested)
        {
            error = "the window was closed before the page was drawn";
            return false;
        }

        pumpMessageLoop (100);
        if (! window.capture (pixels, captureError))
        {
            // A failed capture, like a capture that does not match, restarts the settle time. The
            // page must therefore match in consecutive captures.
            pageSince.reset();
            continue;
        }

        captured = true;
        if (! looksLikeThePage (pixels))
        {
            pageSince.reset();
            continue;
        }

        // The first matching capture starts the clock. The function returns when a later capture
        // still matches settleMs after it, which leaves that capture in pixels. With the default
        // 700 ms and 100 ms pumps, that takes roughly eight matches in a row.
        if (! pageSince)
            pageSince = elapsedMs();
        else if (elapsedMs() - *pageSince >= settleMs)
            return true;
    }

    // The message tells apart a window that was never captured from one that was captured but
    // never matched. In the second case it reports the last capture's colour count.
    error = captured ? "the page was not drawn within " + juce::String (timeoutSeconds) + " s (the last picture of the window has "
                           + juce::String (countDistinctColours (pixels)) + " colours)"
                     : "no picture of the window within " + juce::String (timeoutSeconds) + " s: " + juce::String (captureError);
    return false;
}
} // namespace VaroHost
