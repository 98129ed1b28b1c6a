// Kept apart from every JUCE source: Xlib's macros (None, Bool, Status) clash with JUCE names.
#include <X11/Xlib.h>

namespace VaroHost
{
static int ignoreXError (Display*, XErrorEvent*) { return 0; }

// Without a window manager JUCE asks for atoms that do not exist; Xlib's default handler would end
// the process. Real hosts install a handler of their own, and so do we.
void installIgnoringXErrorHandler() { XSetErrorHandler (ignoreXError); }
} // namespace VaroHost
