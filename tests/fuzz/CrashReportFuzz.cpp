// The pending crash report: a file of arbitrary bytes where the reporter looks for the report of an
// earlier crash. At initialisation a text that reads as one of the reporter's own reports is sent
// exactly as the file holds it (a byte-order mark aside) and deleted only when the service accepts
// it; an empty file is deleted unsent; anything else is neither sent nor touched.

#include "fuzz/FuzzSupport.h"

#include "crash/CrashReportText.h"
#include "crash/CrashReporter.h"
#include "platform/Utf8.h"

#include <cstring>
#include <mutex>

namespace
{
struct Upload
{
    std::mutex lock;
    juce::StringArray sent;
    bool accept = false;
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    VaroFuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto file = VaroFuzz::sandbox().getChildFile ("crash/crash_report.json");
    file.getParentDirectory().createDirectory();

    // (replaceWithData would delete the file for no bytes; an empty report file is a case of its own.)
    const auto written = size == 0 ? file.deleteFile() && file.create().wasOk() : file.replaceWithData (data, size);
    VARO_FUZZ_CHECK (written, "cannot write the report file");

    auto upload = std::make_shared<Upload>();
    upload->accept = size % 2 == 0;

    {
        Varo::CrashReporter::Settings settings;
        settings.reportFile = file;
        settings.installSignalHandlers = false;
        settings.transport = [upload] (const juce::String& json)
        {
            const std::lock_guard<std::mutex> l (upload->lock);
            upload->sent.add (json);
            return upload->accept;
        };

        Varo::CrashReporter reporter (settings);
        reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
        VARO_FUZZ_CHECK (reporter.waitForPendingUploads (10000), "the upload did not finish");
    }

    const auto* bytes = reinterpret_cast<const char*> (data);
    auto textSize = size;
    const bool bom = size >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0;

    if (bom)
    {
        bytes += 3;
        textSize -= 3;
    }

    const auto text = Varo::Platform::stringFromUtf8 (bytes, textSize);
    const std::lock_guard<std::mutex> l (upload->lock);

    if (text.has_value() && text->isNotEmpty() && Varo::CrashReportText::isOwnCrashReport (*text, 1024 * 1024))
    {
        VARO_FUZZ_CHECK (upload->sent.size() == 1 && upload->sent[0] == *text, "sent " + juce::String (upload->sent.size()));
        VARO_FUZZ_CHECK (file.existsAsFile() != upload->accept, "accepted " + juce::String ((int) upload->accept));
    }
    else
    {
        VARO_FUZZ_CHECK (upload->sent.isEmpty(), "sent something that is not our report");

        // An empty text (no bytes, or only the byte-order mark, or a NUL first) is deleted.
        const bool empty = text.has_value() && text->isEmpty();
        VARO_FUZZ_CHECK (file.existsAsFile() != empty, "empty " + juce::String ((int) empty));
    }

    if (file.existsAsFile())
    {
        juce::MemoryBlock left;
        file.loadFileAsData (left);
        VARO_FUZZ_CHECK (left.matches (data, size), "the report file was changed");
    }

    file.deleteFile();
    return 0;
}
