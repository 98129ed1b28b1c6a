#include "editor/natives/NativeOutlets.h"

#include "crash/CrashReporter.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Varo::Natives
{
namespace
{
    bool isControl (juce::juce_wchar c) noexcept
    {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f);
    }

    /** The host part of an http(s) address after "scheme://": up to the first "/", "?" or "#",
        without user information and port. */
    juce::String hostOf (const juce::String& afterScheme)
    {
        auto authority = afterScheme.upToFirstOccurrenceOf ("/", false, false)
                                    .upToFirstOccurrenceOf ("?", false, false)
                                    .upToFirstOccurrenceOf ("#", false, false);
        authority = authority.fromLastOccurrenceOf ("@", false, false);

        if (authority.startsWithChar ('['))
        {
            const auto close = authority.indexOfChar (']');
            return close > 1 ? authority.substring (1, close) : juce::String();
        }

        return authority.upToFirstOccurrenceOf (":", false, false);
    }

    /** The opener's absolute path: the first executable regular file of that name in an absolute
        PATH folder (relative entries would make the current folder decide what runs). */
    std::string findOnPath (const char* program)
    {
        const char* path = std::getenv ("PATH");
        std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
        size_t start = 0;

        while (start <= folders.size())
        {
            const auto end = std::min (folders.find (':', start), folders.size());
            const auto folder = folders.substr (start, end - start);
            start = end + 1;

            if (folder.empty() || folder[0] != '/')
                continue;

            const auto candidate = folder + "/" + program;
            struct stat info {};

            if (::stat (candidate.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }

        return {};
    }

    LinkOpener*& currentOpener()
    {
        static LinkOpener* opener = nullptr;
        return opener;
    }

    ScriptErrorSink& currentScriptErrorSink()
    {
        static ScriptErrorSink sink;
        return sink;
    }
} // namespace

//==============================================================================
bool isOpenableLink (const juce::String& text)
{
    // Blanks around an address are not part of it; an opener would keep them in the argument and
    // the desktop would open some other address than the one shown.
    if (text.isEmpty() || text.startsWithChar ('-') || text != text.trim())
        return false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (isControl (*p))
            return false;

    for (const auto* scheme : { "https://", "http://" })
        if (text.startsWithIgnoreCase (scheme))
            return hostOf (text.substring ((int) std::strlen (scheme))).trim().isNotEmpty();

    if (text.startsWithIgnoreCase ("mailto:"))
        return text.substring (7).trim().isNotEmpty();

    return false;
}

//==============================================================================
bool DesktopLinkOpener::open (const juce::String& target)
{
    const auto program = findOnPath ("xdg-open");

    if (program.empty() || target.isEmpty())
        return false;

    // Everything the children need is prepared here: between fork and exec only async-signal-safe
    // calls are allowed, and the host may have other threads holding the allocator's locks.
    const std::string argument = target.toStdString();
    std::vector<char*> argv { const_cast<char*> (program.c_str()), const_cast<char*> (argument.c_str()), nullptr };

    const auto child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        // The intermediate process: its child runs the opener and is handed to init when this one
        // exits, so the host never has to reap whatever the opener leaves running. _Fork runs no
        // fork handlers, so this copy of a threaded host stays within async-signal-safe calls.
        const auto grandchild = ::_Fork();

        if (grandchild == 0)
        {
            ::setsid();
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }

        ::_exit (grandchild < 0 ? 1 : 0);
    }

    int status = 0;

    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return false;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

LinkOpener& getLinkOpener()
{
    static DesktopLinkOpener desktop;

    if (auto* replacement = currentOpener())
        return *replacement;

    return desktop;
}

ScopedLinkOpener::ScopedLinkOpener (LinkOpener& replacement)
    : previous (std::exchange (currentOpener(), &replacement))
{
}

ScopedLinkOpener::~ScopedLinkOpener()
{
    currentOpener() = previous;
}

//==============================================================================
void reportScriptError (const juce::String& message, const juce::String& stack, const juce::String& userAgent)
{
    if (auto& sink = currentScriptErrorSink())
        sink (message, stack, userAgent);
    else
        CrashReporter::getInstance().sendJsErrorReport (message, stack, userAgent);
}

ScopedScriptErrorSink::ScopedScriptErrorSink (ScriptErrorSink replacement)
    : previous (std::exchange (currentScriptErrorSink(), std::move (replacement)))
{
}

ScopedScriptErrorSink::~ScopedScriptErrorSink()
{
    currentScriptErrorSink() = std::move (previous);
}
} // namespace Varo::Natives
