// Kept apart from every JUCE source: Xlib's macros (None, Bool, Status) clash with JUCE names.
#include "XCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace VaroHost
{
namespace
{
    int shiftOf (unsigned long mask)
    {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        return shift;
    }

    uint32_t channel (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        const auto value = (pixel & mask) >> shiftOf (mask);
        const auto max = mask >> shiftOf (mask);
        return (uint32_t) ((value * 255 + max / 2) / max);
    }
} // namespace

bool captureXWindow (unsigned long window, WindowPixels& out, std::string& error)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        error = "cannot open the X display";
        return false;
    }

    bool ok = false;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, (Window) window, &attributes) == 0 || attributes.map_state != IsViewable)
    {
        error = "the window is not showing";
    }
    else
    {
        // Read from the root window over the window's area: the embedded page belongs to another
        // process and may use another visual, and the root shows what is really on screen.
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates (display, (Window) window, attributes.root, 0, 0, &x, &y, &child);

        XWindowAttributes rootAttributes {};
        XGetWindowAttributes (display, attributes.root, &rootAttributes);
        const int left = std::max (0, x), top = std::max (0, y);
        const int right = std::min (rootAttributes.width, x + attributes.width);
        const int bottom = std::min (rootAttributes.height, y + attributes.height);

        if (right <= left || bottom <= top)
        {
            error = "the window is off screen";
        }
        else if (XImage* image = XGetImage (display, attributes.root, left, top, (unsigned) (right - left),
                                            (unsigned) (bottom - top), AllPlanes, ZPixmap))
        {
            out.width = right - left;
            out.height = bottom - top;
            out.argb.resize ((size_t) out.width * (size_t) out.height);

            for (int row = 0; row < out.height; ++row)
                for (int col = 0; col < out.width; ++col)
                {
                    const auto pixel = XGetPixel (image, col, row);
                    out.argb[(size_t) row * (size_t) out.width + (size_t) col] =
                        0xff000000u | (channel (pixel, image->red_mask) << 16)
                        | (channel (pixel, image->green_mask) << 8) | channel (pixel, image->blue_mask);
                }

            XDestroyImage (image);
            ok = true;
        }
        else
        {
            error = "the X server returned no image";
        }
    }

    XCloseDisplay (display);
    return ok;
}
} // namespace VaroHost
