// Kept apart from every JUCE source: Xlib's macros (None, Bool, Status) clash with JUCE names.
#include "XCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <mutex>

namespace VaroHost
{
namespace
{
    // Counts the zero bits below a mask's lowest set bit, the shift that moves a colour field down
    // to bit 0. For example, 0xff00 gives 8. A zero mask gives 0 rather than looping forever.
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

    // Scales one colour field to 0..255, rounding to nearest. For a 5-bit red mask 0xf800, the
    // shift is 11 and max is 31, so field 31 gives 255 and field 16 gives (4080 + 15) / 31 = 132.
    // A zero mask returns 0 before max could be a zero divisor.
    uint32_t channel (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        const auto value = (pixel & mask) >> shiftOf (mask);
        const auto max = mask >> shiftOf (mask);
        return (uint32_t) ((value * 255 + max / 2) / max);
    }

    /** Copies an image into out. A pixmap's image carries no colour masks: the window's visual
        gives them. */
    void convert (XImage& image, const Visual* visual, WindowPixels& out)
    {
        auto red = image.red_mask, green = image.green_mask, blue = image.blue_mask;
        if ((red | green | blue) == 0 && visual != nullptr)
            red = visual->red_mask, green = visual->green_mask, blue = visual->blue_mask;

        out.width = image.width;
        out.height = image.height;
        // The size is computed in size_t so that width times height cannot overflow int.
        out.argb.resize ((size_t) out.width * (size_t) out.height);

        // The usual true-colour layout is copied word by word; anything else goes through Xlib.
        const bool direct = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && red == 0xff0000
                         && green == 0x00ff00 && blue == 0x0000ff;

        for (int row = 0; row < out.height; ++row)
        {
            auto* target = out.argb.data() + (size_t) row * (size_t) out.width;
            if (direct)
            {
                // Rows are stepped by bytes_per_line, not width * 4, because the server may pad
                // each row.
                const auto* source = reinterpret_cast<const uint32_t*> (image.data + (size_t) row * (size_t) image.bytes_per_line);
                for (int col = 0; col < out.width; ++col)
                    target[col] = 0xff000000u | (source[col] & 0x00ffffffu);
                continue;
            }

            for (int col = 0; col < out.width; ++col)
            {
                // XGetPixel handles any depth and byte order, at the cost of a call per pixel.
                const auto pixel = XGetPixel (&image, col, row);
                target[col] = 0xff000000u | (channel (pixel, red) << 16) | (channel (pixel, green) << 8) | channel (pixel, blue);
            }
        }
    }

    /** Reads the screen over the window's area. */
    bool captureFromScreen (Display* display, Window window, const XWindowAttributes& attributes, WindowPixels& out,
                            std::string& error)
    {
        // The root shows what is really on screen, whatever visual the embedded page uses.
        int x = 0, y = 0;
        Window child = 0;
        // The result is the window's origin in root coordinates. It is negative when the window
        // hangs off the left or top edge.
        XTranslateCoordinates (display, window, attributes.root, 0, 0, &x, &y, &child);

        XWindowAttributes rootAttributes {};
        XGetWindowAttributes (display, attributes.root, &rootAttributes);
        // The area is clipped to the root. A window at x = -50, 200 wide, on a 1920-wide root
        // gives left 0 and right 150, so out is 150 wide, not 200.
        const int left = std::max (0, x), top = std::max (0, y);
        const int right = std::min (rootAttributes.width, x + attributes.width);
        const int bottom = std::min (rootAttributes.height, y + attributes.height);

        if (right <= left || bottom <= top)
        {
            error = "the window is off screen";
            return false;
        }

        XImage* image = XGetImage (display, attributes.root, left, top, (unsigned) (right - left), (unsigned) (bottom - top),
                                   AllPlanes, ZPixmap);
        if (image == nullptr)
        {
            error = "the X server returned no image";
            return false;
        }

        convert (*image, rootAttributes.visual, out);
        // convert has already copied the pixels into out, so the image can be freed here.
        XDestroyImage (image);
        return true;
    }

    //==============================================================================
    // X errors are reported to one handler for the whole process. While a request of ours that may
    // fail is made, a handler that notes errors on our connection stands in (errors on any other
    // connection are ignored meanwhile, as the host's own handler does).
    std::mutex trapLock;
    // These globals are shared with noteError, and are only written while an ErrorTrap holds
    // trapLock.
    Display* trappedDisplay = nullptr;
    int trappedError = 0;

    int noteError (Display* display, XErrorEvent* event)
    {
        // Only the first error on the trapped connection is kept, so later errors do not hide its
        // cause.
        if (display == trappedDisplay && trappedError == 0)
            trappedError = event->error_code;
        return 0;
    }

    class ErrorTrap
    {
    public:
        // hold is declared after display, so display is set before the lock is taken. The XSync
        // runs before the handler swap, so errors already pending on the connection go to the
        // previous handler, not to this trap.
        explicit ErrorTrap (Display* d) : display (d), hold (trapLock)
        {
            XSync (display, False);
            trappedDisplay = display;
            trappedError = 0;
            previous = XSetErrorHandler (noteError);
        }

        ~ErrorTrap()
        {
            // The sync delivers any outstanding errors from our requests to noteError before the
            // previous handler returns. The lock is a member, so it is released only after this
            // body has run.
            XSync (display, False);
            XSetErrorHandler (previous);
            trappedDisplay = nullptr;
        }

        /** The first error since the trap was set, once the server has answered everything. */
        int error()
        {
            // X errors arrive asynchronously. The round trip makes sure every error from requests
            // made so far has been handled before trappedError is read.
            XSync (display, False);
            return trappedError;
        }

    private:
        Display* display;
        std::lock_guard<std::mutex> hold;
        XErrorHandler previous = nullptr;
    };
} // namespace

bool captureXWindow (unsigned long window, WindowPixels& out, std::string& error)
{
    // Each call opens and closes its own connection, so nothing persists between captures.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        error = "cannot open the X display";
        return false;
    }

    bool ok = false;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, (Window) window, &attributes) == 0 || attributes.map_state != IsViewable)
        error = "the window is not showing";
    else
        ok = captureFromScreen (display, (Window) window, attributes, out, error);

    XCloseDisplay (display);
    return ok;
}

//==============================================================================
struct WindowCapture::Connection
{
    // The connection may fail to open. A null display makes follow and capture fail, and makes
    // composite false.
    Display* display = XOpenDisplay (nullptr);
    bool composite = false;

    Connection()
    {
        // minor starts at 2 because XCompositeQueryVersion takes the version the client asks for
        // and returns the server's version in the same variables.
        int event = 0, error = 0, major = 0, minor = 2;
        // Naming a window's image needs version 0.2.
        composite = display != nullptr && XCompositeQueryExtension (display, &event, &error)
                 && XCompositeQueryVersion (display, &major, &minor) && (major > 0 || minor >= 2);
    }

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display); // ends the redirection too
    }
};

WindowCapture::WindowCapture() : connection (std::make_unique<Connection>()) {}

WindowCapture::~WindowCapture() = default;

bool WindowCapture::follow (unsigned long newWindow)
{
    auto* display = connection->display;
    // Window id 0 is refused before any request is made.
    if (display == nullptr || newWindow == 0)
        return false;

    ErrorTrap trap (display);
    XWindowAttributes attributes {};
    // A window the server does not know yet raises an X error that the trap catches, so follow
    // returns false and can be retried.
    if (XGetWindowAttributes (display, (Window) newWindow, &attributes) == 0 || trap.error() != 0)
        return false;

    window = newWindow;
    redirected = false;
    if (connection->composite)
    {
        XCompositeRedirectWindow (display, (Window) window, CompositeRedirectAutomatic);
        // A failed redirection still returns true. capture then falls back to reading the screen.
        redirected = trap.error() == 0;
    }
    return true;
}

bool WindowCapture::readsOwnImage() const noexcept { return redirected; }

bool WindowCapture::capture (WindowPixels& out, std::string& error)
{
    auto* display = connection->display;
    if (display == nullptr)
    {
        error = "cannot open the X display";
        return false;
    }
    if (window == 0)
    {
        error = "no window followed";
        return false;
    }

    XWindowAttributes attributes {};
    {
        // The trap sits in its own scope so its lock is released before the trap below takes the
        // same non-recursive mutex.
        ErrorTrap trap (display);
        if (XGetWindowAttributes (display, (Window) window, &attributes) == 0 || trap.error() != 0)
        {
            error = "the window is gone";
            return false;
        }
    }
    if (attributes.map_state != IsViewable)
    {
        error = "the window is not showing";
        return false;
    }

    if (redirected)
    {
        ErrorTrap trap (display);
        const auto pixmap = XCompositeNameWindowPixmap (display, (Window) window);
        XImage* image = nullptr;
        if (trap.error() == 0)
        {
            // The window's image includes its border.
            image = XGetImage (display, pixmap, attributes.border_width, attributes.border_width, (unsigned) attributes.width,
                               (unsigned) attributes.height, AllPlanes, ZPixmap);
            // The pixmap is only needed for the XGetImage call, so it is freed right after.
            XFreePixmap (display, pixmap);
        }

        // An error raised by XGetImage counts as a failure even when an image pointer came back.
        const bool failed = trap.error() != 0 || image == nullptr;
        if (! failed)
            convert (*image, attributes.visual, out);
        if (image != nullptr)
            XDestroyImage (image);
        if (! failed)
            return true;

        error = "the window's own image could not be read";
        return false;
    }

    // Without a redirected image, what is on screen over the window is read, covering windows
    // included.
    return captureFromScreen (display, (Window) window, attributes, out, error);
}
} // namespace VaroHost
