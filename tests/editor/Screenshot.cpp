/*
 * Grabs a component's native window from the X server and writes it as a PNG, since the page is
 * drawn by another process. pictureIfAsked does this only when VARO_SCREENSHOT_DIR is set, after
 * pumping messages so the page has drawn.
 */
#include "Screenshot.h"

#include "WebViewHarness.h"
#include "XCapture.h"

namespace VaroTest
{
bool saveWindowPicture (juce::Component& component, const juce::File& file)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;

    VaroHost::WindowPixels pixels;
    std::string error;
    // The peer's native handle serves as the X window id. A failed capture returns false before
    // any file is touched.
    if (! VaroHost::captureXWindow ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), pixels, error))
        return false;

    juce::Image image (juce::Image::ARGB, pixels.width, pixels.height, false);
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                data.setPixelColour (x, y, juce::Colour ((juce::uint32) (pixels.argb[(size_t) (y * pixels.width + x)] | 0xff000000u)));
    }

    // juce::FileOutputStream appends to an existing file, so any old picture is deleted first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

void pictureIfAsked (juce::Component& component, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("VARO_SCREENSHOT_DIR", {});
    if (folder.isEmpty())
        return;

    // Let the web process draw what the test just did.
    pump (400);
    saveWindowPicture (component, juce::File (folder).getChildFile (name));
}
} // namespace VaroTest
