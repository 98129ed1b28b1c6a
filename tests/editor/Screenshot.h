#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace VaroTest
{
/** Saves a PNG of a component's window as the X server shows it (the page is drawn by the web
    view's own process into an embedded window, so the editor cannot paint it itself). */
bool saveWindowPicture (juce::Component& component, const juce::File& file);

/** When VARO_SCREENSHOT_DIR is set, saves a picture of the component there under this name: the
    web tests leave pictures of what they drove, for looking at the page. */
void pictureIfAsked (juce::Component& component, const juce::String& name);
} // namespace VaroTest
