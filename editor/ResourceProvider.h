#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Varo
{
using Resource = juce::WebBrowserComponent::Resource;

inline constexpr const char* assetArchiveName = "varo-gui-0.2.0.zip";
inline constexpr const char* fallbackPageName = "webviewplugin-gui-fallback.html";

/** No single resource is served larger than this. */
inline constexpr juce::int64 maxResourceBytes = 64 * 1024 * 1024;

/** The MIME type of a file extension (any case), "" when it is not one of the page's kinds. */
const char* mimeTypeForExtension (const juce::String& extension);

/** The whole stream from its start, or nothing: a stream that ends before its declared length, or
    is longer than maxBytes, gives no bytes at all (never a zero-padded tail). */
std::optional<std::vector<std::byte>> readStreamFully (juce::InputStream& stream, juce::int64 maxBytes = maxResourceBytes);

/** The page served when neither the archive nor the fallback page provides "index.html". */
const std::string& builtInErrorPage();

/** The page's front-end archive: a zip file, opened once, whose entries are served whole. An
    archive whose entry names are not all valid UTF-8 is treated as missing. */
class AssetArchive
{
public:
    /** An archive with no entries. */
    AssetArchive();

    /** Opens the file without blocking (Platform::openRegularFileStream); a missing, unreadable or
        malformed file, or anything there that is not a regular file, gives an archive with no entries. */
    explicit AssetArchive (const juce::File& zipFile);

    /** Takes over an open stream on a zip file (null gives an archive with no entries). */
    explicit AssetArchive (std::unique_ptr<juce::InputStream> zipStream);

    ~AssetArchive();

    bool isOpen() const noexcept { return zip != nullptr; }

    /** The entry stored exactly under name (case-sensitive), else the one stored with back-slash
        separators; its whole content with the MIME type of its stored name. Nothing when there is
        no such entry or it cannot be read whole. */
    std::optional<Resource> find (const juce::String& name) const;

private:
    std::unique_ptr<juce::InputStream> stream;
    std::unique_ptr<juce::ZipFile> zip;

    JUCE_DECLARE_NON_COPYABLE (AssetArchive)
};

/** True when every entry name in the zip's central directory is valid UTF-8 (also when the stream
    holds no recognisable directory: the zip reader then finds no entries). */
bool zipEntryNamesAreValidUtf8 (juce::InputStream& zipStream);

/** The file of the loaded module that holds this code (the plug-in's .so, or the executable). */
juce::File moduleFile();

/** The development-tree fallback: a folder "examples" beside or above the module file. */
juce::File findExamplesFolder (const juce::File& moduleFile);

/** "Assets" beside the module file; when there is none, "Assets" in the examples folder. */
juce::File assetsFolderFor (const juce::File& moduleFile);

/** An open stream on a file of the assets folder, opened without blocking; null when it is not a
    readable regular file (a FIFO or a device there is never waited on). */
std::unique_ptr<juce::InputStream> openAssetStream (const juce::File& assetsFolder, const char* fileName);

/** The processor's two spectra and their lock, as the provider reads them. */
struct SpectrumSource
{
    juce::SpinLock& lock;
    const std::vector<float>& input;
    const std::vector<float>& output;
};

/** Answers the web view's requests under the resource root: the archive's entries by name, the
    fallback page or a built-in page for "index.html", "testdata" for "data.txt", and the live
    "spectrumData.json". Request paths are compared with entry names only; nothing on disk is
    reached through them. */
class ResourceProvider
{
public:
    ResourceProvider (const AssetArchive& archive, juce::File assetsFolder, SpectrumSource spectra);

    std::optional<Resource> serve (const juce::String& path) const;

    /** The archive and built-in answers (no live data). */
    std::optional<Resource> getAssetResource (const juce::String& path) const;

    /** "/" is "index.html"; otherwise the text after the first "/" ("" when there is none). */
    static juce::String nameForPath (const juce::String& path);

    /** {"input": [...], "output": [...]} as the page fetches and receives it. */
    static juce::var spectraToVar (const float* input, size_t numInput, const float* output, size_t numOutput);

private:
    const AssetArchive& archive;
    juce::File assetsFolder;
    SpectrumSource spectra;
};

/** The process's front-end archive beside the module, opened by the first request and kept until
    the module is unloaded (an archive added later is not seen). */
const AssetArchive& processAssetArchive();

/** The process's assets folder (beside the module, or the development fallback). */
const juce::File& processAssetsFolder();
} // namespace Varo
