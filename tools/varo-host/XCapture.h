#pragma once

// Kept free of JUCE so that the Xlib side can stay in its own translation unit.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VaroHost
{
/** The pixels of an X window, children included (the plug-in's page is drawn by another process
    into an embedded window): 0xAARRGGBB, row by row. */
struct WindowPixels
{
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

/** Reads the screen over the window's area; false (and a reason) when the window cannot be read.
    Whatever covers the window on screen (another program's window) is read with it. */
bool captureXWindow (unsigned long window, WindowPixels& out, std::string& error);

/** Reads a window's own pixels, whatever covers it on screen. While this follows a window, the X
    server keeps the window's image off screen (Composite's automatic redirection: the screen
    shows it as before) and a capture reads that image. Follow a window before it is first shown
    so that every frame it shows is its own. Without the Composite extension, or for a window it
    cannot follow, it reads the screen as captureXWindow does. Use it from one thread at a time. */
class WindowCapture
{
public:
    WindowCapture();
    ~WindowCapture();

    /** Starts following a window; false while the X server does not know the window yet (a
        window created by another connection is known once that connection has flushed). */
    bool follow (unsigned long window);

    /** True while the window's own image is read. */
    bool readsOwnImage() const noexcept;

    bool capture (WindowPixels& out, std::string& error);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    unsigned long window = 0;
    bool redirected = false;

    WindowCapture (const WindowCapture&) = delete;
    WindowCapture& operator= (const WindowCapture&) = delete;
};
} // namespace VaroHost
