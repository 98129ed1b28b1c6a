#pragma once

// Kept free of JUCE so that the Xlib side can stay in its own translation unit.
#include <cstdint>
#include <string>
#include <vector>

namespace VaroHost
{
/** The pixels of an X window as the screen shows them, children included (the plug-in's page is
    drawn by another process into an embedded window): 0xAARRGGBB, row by row. */
struct WindowPixels
{
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

/** Reads the window's on-screen pixels; false (and a reason) when the window cannot be read. */
bool captureXWindow (unsigned long window, WindowPixels& out, std::string& error);
} // namespace VaroHost
