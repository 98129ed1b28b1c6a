/*
 * Serves the web page's resources. These are entries of a front-end zip archive, opened once per
 * process from an Assets folder found next to the loaded module or in a nearby examples folder.
 * Before the archive is opened, its central directory is scanned, and an archive with any entry
 * name that is not valid UTF-8 is left empty. A request is tried against the archive first. A
 * missing index page falls back to a page file in the folder, and then to a built-in error page. A
 * request for the spectrum JSON is answered from a copy of both spectra taken under the
 * processor's spin lock.
 */
#include "editor/ResourceProvider.h"

#include "platform/FileInput.h"
#include "platform/Utf8.h"

#include <cstring>
#include <dlfcn.h>

namespace Varo
{
namespace
{
    struct MimeRow
    {
        const char* extension;
        const char* type;
    };

    constexpr MimeRow mimeTable[] {
        { "htm", "text/html" },
        { "html", "text/html" },
        { "txt", "text/plain" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" },
        { "json", "application/json" },
        { "png", "image/png" },
        { "css", "text/css" },
        { "map", "application/json" },
        { "js", "text/javascript" },
        { "woff2", "font/woff2" },
    };

    Resource makeResource (const void* data, size_t size, const char* mimeType)
    {
        const auto* bytes = static_cast<const std::byte*> (data);
        return Resource { std::vector<std::byte> (bytes, bytes + size), mimeType };
    }

    juce::uint32 readLE32 (const juce::uint8* p) noexcept { return juce::ByteOrder::littleEndianInt (p); }
    juce::uint16 readLE16 (const juce::uint8* p) noexcept { return juce::ByteOrder::littleEndianShort (p); }
} // namespace

const char* mimeTypeForExtension (const juce::String& extension)
{
    // Matching is case-insensitive, so "PNG" gets image/png. An unknown extension gets an empty
    // type.
    const auto lower = extension.toLowerCase();

    for (const auto& row : mimeTable)
        if (lower == row.extension)
            return row.type;

    return "";
}

std::optional<std::vector<std::byte>> readStreamFully (juce::InputStream& stream, juce::int64 maxBytes)
{
    const auto declared = stream.getTotalLength();
    // A declared length over the cap is rejected before anything is read, and so is a stream that
    // cannot rewind to its start.
    if (declared > maxBytes || ! stream.setPosition (0))
        return std::nullopt;

    constexpr int chunk = 1 << 16;

    if (declared >= 0)
    {
        std::vector<std::byte> data ((size_t) declared);
        size_t got = 0;

        // Reads in 64 KiB pieces. A declared 200000 bytes takes three full chunks and then 3392
        // bytes. Any early end of stream makes the result nullopt, so a short body is never
        // returned.
        while (got < data.size())
        {
            const int n = stream.read (data.data() + got, (int) juce::jmin ((size_t) chunk, data.size() - got));
            if (n <= 0)
                break;
            got += (size_t) n;
        }

        if (got != data.size())
            return std::nullopt;

        return data;
    }

    // A stream that cannot say how long it is: read to its end, within the cap.
    std::vector<std::byte> data;
    for (;;)
    {
        const auto before = data.size();
        data.resize (before + (size_t) chunk);
        const int n = stream.read (data.data() + before, chunk);
        // Trims the buffer back to what was actually read; a zero or negative read adds nothing.
        data.resize (before + (size_t) juce::jmax (0, n));

        if (n <= 0)
            break;
        // The cap is checked after each chunk, so the buffer can exceed maxBytes by less than one
        // chunk before the stream is rejected.
        if ((juce::int64) data.size() > maxBytes)
            return std::nullopt;
    }
    return data;
}

const std::string& builtInErrorPage()
{
    static const std::string page =
        "<!DOCTYPE html>\n"
        "<html><head><title>Error</title></head>\n"
        "<body style=\"background:#12121f;color:#e0e0e0;font-family:sans-serif;padding:40px;text-align:center;\">\n"
        "<h1>Frontend Not Found</h1>\n"
        "<p>The plugin frontend assets (varo-gui-0.2.0.zip) were not found in the bundle.</p>\n"
        "<p>Please ensure the frontend has been built and packaged correctly.</p>\n"
        "</body></html>";
    return page;
}

//==============================================================================
bool zipEntryNamesAreValidUtf8 (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    // A stream too short to hold an end-of-directory record is passed; the zip reader will find no
    // entries in it.
    if (total < 22)
        return true;

    // The end-of-directory record sits in the last 22 bytes plus at most a 64 KiB comment.
    const auto tailSize = (size_t) juce::jmin<juce::int64> (total, 22 + 65535);
    juce::HeapBlock<juce::uint8> tail (tailSize);
    if (! in.setPosition (total - (juce::int64) tailSize) || in.read (tail, (int) tailSize) != (int) tailSize)
        return false;

    // The scan runs backwards from the last place a record can start, so the record nearest the
    // end is the one used.
    for (auto i = (juce::int64) tailSize - 22; i >= 0; --i)
    {
        const auto* end = tail + i;
        if (readLE32 (end) != 0x06054b50)
            continue;

        // Offsets 10, 12 and 16 of the record hold the entry count, the directory size and the
        // directory's start.
        const auto numEntries = readLE16 (end + 10);
        const auto directorySize = (size_t) readLE32 (end + 12);
        const auto directoryStart = (juce::int64) readLE32 (end + 16);

        // A directory that lies outside the stream, or one larger than the resource cap, is not
        // inspected here; the zip reader is left to deal with it.
        if (directoryStart + (juce::int64) directorySize > total || directorySize > (size_t) maxResourceBytes)
            return true;

        juce::HeapBlock<juce::uint8> directory (directorySize);
        if (! in.setPosition (directoryStart) || in.read (directory, (int) directorySize) != (int) directorySize)
            return false;

        size_t pos = 0;
        // Each central header is 46 fixed bytes, followed by the name, extra field and comment.
        // The loop stops at the declared count or when fewer than 46 bytes remain.
        for (int entry = 0; entry < numEntries && pos + 46 <= directorySize; ++entry)
        {
            const auto* header = directory + pos;
            // A wrong signature ends the scan, and the names checked so far decide the result.
            if (readLE32 (header) != 0x02014b50)
                break;

            const size_t nameLength = readLE16 (header + 28);
            const size_t extraLength = readLE16 (header + 30);
            const size_t commentLength = readLE16 (header + 32);

            // A name running past the end of the directory fails the archive, as does any name
            // that is not valid UTF-8.
            if (pos + 46 + nameLength > directorySize)
                return false;
            if (! Platform::isValidUtf8 (header + 46, nameLength))
                return false;

            pos += 46 + nameLength + extraLength + commentLength;
        }
        return true;
    }
    return true;
}

AssetArchive::AssetArchive() = default;

AssetArchive::AssetArchive (const juce::File& zipFile)
    : AssetArchive (Platform::openRegularFileStream (zipFile.getFullPathName().toStdString()))
{
}

AssetArchive::AssetArchive (std::unique_ptr<juce::InputStream> zipStream)
{
    // A missing stream or a rejected archive leaves zip null, so every lookup returns nothing.
    if (zipStream == nullptr || ! zipEntryNamesAreValidUtf8 (*zipStream))
        return;

    stream = std::move (zipStream);
    // The name check moved the position; the zip reader starts from the beginning.
    stream->setPosition (0);
    // Passing false means the zip reader does not own the stream; the archive owns both.
    zip = std::make_unique<juce::ZipFile> (stream.get(), false);
}

AssetArchive::~AssetArchive()
{
    // The zip reader uses the stream, so it is destroyed first.
    zip.reset();
    stream.reset();
}

std::optional<Resource> AssetArchive::find (const juce::String& name) const
{
    if (zip == nullptr)
        return std::nullopt;

    int index = zip->getIndexOfFileName (name, false);
    // Also tries backslash separators, for archives whose stored names use them.
    if (index < 0)
        index = zip->getIndexOfFileName (name.replaceCharacter ('/', '\\'), false);
    if (index < 0)
        return std::nullopt;

    const auto* entry = zip->getEntry (index);
    const std::unique_ptr<juce::InputStream> entryStream (zip->createStreamForEntry (index));
    if (entry == nullptr || entryStream == nullptr)
        return std::nullopt;

    auto bytes = readStreamFully (*entryStream);
    if (! bytes)
        return std::nullopt;

    const auto& storedName = entry->filename;
    // The extension comes from the stored name, so "js/app.js" gives "js" and text/javascript. A
    // name without a dot is used whole as its own extension.
    const auto extension = storedName.containsChar ('.') ? storedName.fromLastOccurrenceOf (".", false, false) : storedName;
    return Resource { std::move (*bytes), mimeTypeForExtension (extension) };
}

//==============================================================================
juce::File moduleFile()
{
    Dl_info info {};
    // dladdr on a function in this file reports the binary that contains this code, that is, the
    // loaded plug-in module.
    if (dladdr (reinterpret_cast<const void*> (&moduleFile), &info) == 0 || info.dli_fname == nullptr)
        return {};

    const auto path = Platform::stringFromUtf8 (info.dli_fname, std::strlen (info.dli_fname));
    if (! path || path->isEmpty())
        return {};

    if (juce::File::isAbsolutePath (*path))
        return juce::File (*path);

    // The main program is named as it was started; /proc knows its real path.
    const juce::File self ("/proc/self/exe");
    // If /proc/self/exe is not a link, the relative path is resolved against the working
    // directory.
    return self.isSymbolicLink() ? self.getLinkedTarget() : juce::File::getCurrentWorkingDirectory().getChildFile (*path);
}

juce::File findExamplesFolder (const juce::File& module)
{
    auto current = module;

    // An examples folder next to the module is preferred over any found further up.
    if (auto examples = module.getParentDirectory().getChildFile ("examples"); examples.exists())
        return examples;

    // Walks up at most 15 levels. It accepts a folder that is itself named examples, or one that
    // has an examples sibling. If neither is found, the folder reached after the walk is returned.
    for (int i = 0; i < 15; ++i)
    {
        if (current.getFileName() == "examples")
            return current;

        if (auto examples = current.getParentDirectory().getChildFile ("examples"); examples.exists())
            return examples;

        current = current.getParentDirectory();
    }
    return current;
}

juce::File assetsFolderFor (const juce::File& module)
{
    const auto beside = module.getParentDirectory().getChildFile ("Assets");
    // An Assets folder next to the module wins; otherwise the Assets folder inside the examples
    // folder found above is used.
    return beside.exists() ? beside : findExamplesFolder (module).getChildFile ("Assets");
}

std::unique_ptr<juce::InputStream> openAssetStream (const juce::File& assetsFolder, const char* fileName)
{
    // Opened without blocking, and only a regular file: a FIFO there would hang the editor for good.
    return Platform::openRegularFileStream (assetsFolder.getChildFile (fileName).getFullPathName().toStdString());
}

//==============================================================================
ResourceProvider::ResourceProvider (const AssetArchive& archiveIn, juce::File assetsFolderIn, SpectrumSource spectraIn)
    : archive (archiveIn), assetsFolder (std::move (assetsFolderIn)), spectra (spectraIn)
{
}

juce::String ResourceProvider::nameForPath (const juce::String& path)
{
    // "/" maps to "index.html". "/app.js" gives "app.js" and "/css/a.css" gives "css/a.css". A
    // path without a slash gives an empty name, which no branch below serves.
    if (path == "/")
        return "index.html";

    return path.containsChar ('/') ? path.fromFirstOccurrenceOf ("/", false, false) : juce::String();
}

std::optional<Resource> ResourceProvider::getAssetResource (const juce::String& path) const
{
    const auto name = nameForPath (path);

    if (auto entry = archive.find (name))
        return entry;

    // The index page always gets a response: the folder's fallback page if it can be read, and
    // otherwise the built-in error page.
    if (name == "index.html")
    {
        if (auto fallback = openAssetStream (assetsFolder, fallbackPageName))
            if (auto bytes = readStreamFully (*fallback))
                return Resource { std::move (*bytes), "text/html" };

        const auto& page = builtInErrorPage();
        return makeResource (page.data(), page.size(), "text/html");
    }

    if (name == "data.txt")
        return makeResource ("testdata", 8, "text/html");

    return std::nullopt;
}

juce::var ResourceProvider::spectraToVar (const float* input, size_t numInput, const float* output, size_t numOutput)
{
    const auto toArray = [] (const float* values, size_t count)
    {
        juce::Array<juce::var> array;
        array.ensureStorageAllocated ((int) count);
        for (size_t i = 0; i < count; ++i)
            array.add ((double) values[i]);
        return array;
    };

    auto* object = new juce::DynamicObject();
    object->setProperty ("input", toArray (input, numInput));
    object->setProperty ("output", toArray (output, numOutput));
    // The var holds the reference-counted object, so nothing is freed by hand.
    return juce::var (object);
}

std::optional<Resource> ResourceProvider::serve (const juce::String& path) const
{
    // Archive entries come first, so an entry named spectrumData.json would be served in place of
    // the live spectra.
    if (auto asset = getAssetResource (path))
        return asset;

    if (nameForPath (path) != "spectrumData.json")
        return std::nullopt;

    // Copied under the lock, formatted after it: the audio thread skips its update while it is held.
    std::vector<float> input, output;
    // Space is reserved before the lock is taken. As long as the sizes do not change, the copy
    // made under the lock then does not allocate, which keeps the lock short.
    input.reserve (spectra.input.size());
    output.reserve (spectra.output.size());
    {
        const juce::SpinLock::ScopedLockType lock (spectra.lock);
        input.assign (spectra.input.begin(), spectra.input.end());
        output.assign (spectra.output.begin(), spectra.output.end());
    }

    const auto text = juce::JSON::toString (spectraToVar (input.data(), input.size(), output.data(), output.size()));
    return makeResource (text.toRawUTF8(), text.getNumBytesAsUTF8(), "application/json");
}

//==============================================================================
const juce::File& processAssetsFolder()
{
    // A function-local static: the module is located and the folder chosen once per process, with
    // initialisation that is safe across threads.
    static const juce::File folder = assetsFolderFor (moduleFile());
    return folder;
}

const AssetArchive& processAssetArchive()
{
    // Opened once and shared by every editor in the process, so the archive is scanned and indexed
    // only one time.
    static const AssetArchive archive (openAssetStream (processAssetsFolder(), assetArchiveName));
    return archive;
}
} // namespace Varo
