/*
 * Tests how the editor's resource provider answers page requests: which archive entry a URL path
 * names, which MIME type it gets, and what stands in when the archive, the index or the fallback
 * page is missing, damaged or not a regular file. Each fixture test builds a zip with ZipFixture
 * and writes it under the archive name into a fresh temporary folder. It then opens that zip as an
 * AssetArchive and hands it, the folder and a Spectra source to a ResourceProvider, whose serve
 * results are checked. The folder is made in SetUp and removed in TearDown, so archives and
 * fallback pages never carry over between tests. The free functions for MIME lookup, path naming,
 * whole-stream reading and finding the assets folder are tested on their own.
 */
#include "ZipFixture.h"

#include "editor/ResourceProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Varo::AssetArchive;
using Varo::ResourceProvider;
using VaroTest::ZipFixture;

// Copies a served resource's bytes into a std::string byte for byte, with no text decoding, so
// binary bodies compare exactly with EXPECT_EQ.
std::string text (const Varo::Resource& r)
{
    return std::string (reinterpret_cast<const char*> (r.data.data()), r.data.size());
}

// Both spectra start as 64 bins at -90, which the spectrum test expects before any audio. The
// spectrum test writes to output after the provider is built and expects to see the change, so
// what the provider serves reflects these vectors at serve time.
struct Spectra
{
    juce::SpinLock lock;
    std::vector<float> input = std::vector<float> (64, -90.0f);
    std::vector<float> output = std::vector<float> (64, -90.0f);
    Varo::SpectrumSource source() { return { lock, input, output }; }
};

class ResourceProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only yields an unused name; createDirectory then makes a folder there, so
        // each test starts with its own empty assets folder.
        folder = juce::File::createTempFile ("varo-assets");
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Writes the zip under the exact name the provider looks for, directly inside folder.
    juce::File archiveFile (const ZipFixture& zip) { return zip.writeTo (folder.getChildFile (Varo::assetArchiveName)); }

    juce::File folder;
    Spectra spectra;
};

// One archive serves the whole path table: stored and deflated entries, an upper-case extension, a
// name stored with a back slash, extensions missing from the MIME table and a name with no
// extension.
ZipFixture pageArchive()
{
    return ZipFixture()
        .add ("index.html", "<html>page</html>")
        .addDeflated ("assets/app.js", "export const answer = 42;\n")
        .add ("assets/Logo.PNG", "\x89PNG fake")
        .add ("assets\\bs.js", "console.log('back-slash');")
        .add ("f.woff", "w")
        .add ("f.wasm", "m")
        .add ("noext", "n")
        .add ("style.CSS", "body{}");
}

// One row of the path table: name labels the generated test, and mime is the expected type, empty
// when the extension is not in the table.
struct PathCase
{
    const char* name;
    const char* path;
    const char* body;   // nullptr: no resource
    const char* mime;
};

class ArchivePaths : public ResourceProviderTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P (ArchivePaths, ServeTheEntryNamedByThePath)
{
    const auto& c = GetParam();
    // Each row opens its own archive from the fresh folder, so rows do not share state.
    const AssetArchive archive (archiveFile (pageArchive()));
    ASSERT_TRUE (archive.isOpen());
    const ResourceProvider provider (archive, folder, spectra.source());

    const auto resource = provider.serve (c.path);
    // A null body means serve must return no value at all, not an empty resource.
    if (c.body == nullptr)
    {
        EXPECT_FALSE (resource.has_value()) << c.path;
        return;
    }
    ASSERT_TRUE (resource.has_value()) << c.path;
    EXPECT_EQ (text (*resource), c.body);
    EXPECT_EQ (resource->mimeType, c.mime);
}

// The rows fix the path rules. Only paths that start with a slash are looked up, and "/" means
// index.html. Names match case-sensitively, while extensions match in any case. A stored back
// slash is found through a forward-slash path. Percent escapes and ".." segments are neither
// decoded nor resolved, so such paths find nothing.
INSTANTIATE_TEST_SUITE_P (Editor, ArchivePaths, ::testing::Values (
    PathCase { "root", "/", "<html>page</html>", "text/html" },
    PathCase { "indexHtml", "/index.html", "<html>page</html>", "text/html" },
    PathCase { "deflatedModule", "/assets/app.js", "export const answer = 42;\n", "text/javascript" },
    PathCase { "upperCaseExtension", "/assets/Logo.PNG", "\x89PNG fake", "image/png" },
    PathCase { "namesMatchCaseSensitively", "/assets/logo.png", nullptr, "" },
    PathCase { "backSlashStoredName", "/assets/bs.js", "console.log('back-slash');", "text/javascript" },
    PathCase { "woffIsNotInTheTable", "/f.woff", "w", "" },
    PathCase { "wasmIsNotInTheTable", "/f.wasm", "m", "" },
    PathCase { "noExtension", "/noext", "n", "" },
    PathCase { "cssAnyCase", "/style.CSS", "body{}", "text/css" },
    PathCase { "withoutLeadingSlash", "index.html", nullptr, "" },
    PathCase { "parentFolder", "/../index.html", nullptr, "" },
    PathCase { "parentInside", "/assets/../index.html", nullptr, "" },
    PathCase { "percentEncoded", "/%69ndex.html", nullptr, "" },
    PathCase { "percentEncodedParent", "/%2e%2e/index.html", nullptr, "" },
    PathCase { "missing", "/nope.js", nullptr, "" }),
    [] (const auto& p) { return std::string (p.param.name); });

// Exactly thirteen extensions map to a type, in lower or upper case. Anything else, including
// "woff", "mjs", the empty string and a compound extension, gives an empty string rather than a
// default type.
TEST (MimeTable, ThirteenKindsAnyCaseOthersEmpty)
{
    const std::pair<const char*, const char*> rows[] {
        { "htm", "text/html" }, { "html", "text/html" }, { "txt", "text/plain" }, { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" }, { "svg", "image/svg+xml" }, { "ico", "image/vnd.microsoft.icon" },
        { "json", "application/json" }, { "png", "image/png" }, { "css", "text/css" }, { "map", "application/json" },
        { "js", "text/javascript" }, { "woff2", "font/woff2" }
    };
    for (const auto& [extension, type] : rows)
    {
        EXPECT_STREQ (Varo::mimeTypeForExtension (extension), type);
        EXPECT_STREQ (Varo::mimeTypeForExtension (juce::String (extension).toUpperCase()), type);
    }
    for (auto* other : { "woff", "wasm", "mjs", "gif", "", "js.map.x" })
        EXPECT_STREQ (Varo::mimeTypeForExtension (other), "") << other;
}

// nameForPath keeps what follows the first slash, so "x/y" gives "y", while a path with no slash,
// or an empty path, gives an empty name. "/" alone maps to index.html.
TEST (ResourceNames, RootIsIndexOtherwiseAfterTheFirstSlash)
{
    EXPECT_EQ (ResourceProvider::nameForPath ("/"), "index.html");
    EXPECT_EQ (ResourceProvider::nameForPath ("/a/b.js"), "a/b.js");
    EXPECT_EQ (ResourceProvider::nameForPath ("x/y"), "y");
    EXPECT_EQ (ResourceProvider::nameForPath ("index.html"), "");
    EXPECT_EQ (ResourceProvider::nameForPath (""), "");
}

// With no archive and no fallback file, both "/" and "/index.html" give the built-in error page,
// 359 bytes with six newlines and none at the end. Any other path gives nothing.
TEST_F (ResourceProviderTest, WithoutArchiveOrFallbackTheRootIsTheBuiltInPage)
{
    const AssetArchive none;
    const ResourceProvider provider (none, folder, spectra.source());

    for (auto* path : { "/", "/index.html" })
    {
        const auto page = provider.serve (path);
        ASSERT_TRUE (page.has_value());
        EXPECT_EQ (page->mimeType, "text/html");
        EXPECT_EQ (page->data.size(), 359u);
        EXPECT_EQ (text (*page), Varo::builtInErrorPage());
    }

    const auto& page = Varo::builtInErrorPage();
    EXPECT_EQ (std::count (page.begin(), page.end(), '\n'), 6);
    EXPECT_NE (page.find ("<h1>Frontend Not Found</h1>"), std::string::npos);
    EXPECT_NE (page.find ("varo-gui-0.2.0.zip"), std::string::npos);
    EXPECT_NE (page.back(), '\n');
    EXPECT_FALSE (provider.serve ("/app.js").has_value());
}

// A fallback page in the assets folder is served for "/" when there is no archive index, typed
// text/html.
TEST_F (ResourceProviderTest, TheFallbackPageStandsInForAMissingIndex)
{
    folder.getChildFile (Varo::fallbackPageName).replaceWithText ("<p>fallback</p>");
    const AssetArchive none;
    const ResourceProvider provider (none, folder, spectra.source());

    const auto page = provider.serve ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (text (*page), "<p>fallback</p>");
    EXPECT_EQ (page->mimeType, "text/html");
}

// Only a regular file counts as the fallback page: a folder of that name leaves "/" on the
// built-in page, which its 359-byte size identifies.
TEST_F (ResourceProviderTest, AFolderNamedLikeTheFallbackGivesTheBuiltInPage)
{
    folder.getChildFile (Varo::fallbackPageName).createDirectory();
    const AssetArchive none;
    const ResourceProvider provider (none, folder, spectra.source());
    EXPECT_EQ (provider.serve ("/")->data.size(), 359u);
}

// "/data.txt" has a built-in answer, "testdata" typed text/html. An archive entry of that name
// replaces it and takes its type from the extension instead, text/plain.
TEST_F (ResourceProviderTest, DataTxtIsTestdataUnlessTheArchiveHasIt)
{
    const AssetArchive none;
    const auto builtIn = ResourceProvider (none, folder, spectra.source()).serve ("/data.txt");
    ASSERT_TRUE (builtIn.has_value());
    EXPECT_EQ (text (*builtIn), "testdata");
    EXPECT_EQ (builtIn->mimeType, "text/html");

    const AssetArchive archive (archiveFile (ZipFixture().add ("index.html", "i").add ("data.txt", "from the archive")));
    const auto entry = ResourceProvider (archive, folder, spectra.source()).serve ("/data.txt");
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (text (*entry), "from the archive");
    EXPECT_EQ (entry->mimeType, "text/plain");
}

// The live spectrum is a JSON object with exactly two keys, input then output in that order, each
// an array of 64 numbers. Changing bin 63 of output after the provider is built shows that each
// serve reads the current values.
TEST_F (ResourceProviderTest, SpectrumDataIsBothSpectraAllFloorBeforeAudio)
{
    const AssetArchive archive (archiveFile (pageArchive()));
    const ResourceProvider provider (archive, folder, spectra.source());

    const auto resource = provider.serve ("/spectrumData.json");
    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (resource->mimeType, "application/json");

    const auto json = juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()), (int) resource->data.size()));
    auto* object = json.getDynamicObject();
    ASSERT_NE (object, nullptr);
    ASSERT_EQ (object->getProperties().size(), 2);
    EXPECT_EQ (object->getProperties().getName (0).toString(), "input");
    EXPECT_EQ (object->getProperties().getName (1).toString(), "output");
    for (auto* key : { "input", "output" })
    {
        const auto* values = json[key].getArray();
        ASSERT_NE (values, nullptr);
        ASSERT_EQ (values->size(), 64);
        for (const auto& v : *values)
            EXPECT_EQ ((double) v, -90.0);
    }

    spectra.output[63] = -12.5f;
    const auto later = provider.serve ("/spectrumData.json");
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (later->data.data()), (int) later->data.size()));
    EXPECT_EQ ((double) parsed["output"][63], -12.5);
}

// Archive entries are looked up before the live spectrum, so a stored spectrumData.json shadows
// it.
TEST_F (ResourceProviderTest, AnArchiveEntryNamedSpectrumDataWinsOverTheLiveData)
{
    const AssetArchive archive (archiveFile (ZipFixture().add ("spectrumData.json", "{\"fixed\": true}")));
    const auto resource = ResourceProvider (archive, folder, spectra.source()).serve ("/spectrumData.json");
    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (text (*resource), "{\"fixed\": true}");
}

// A cut-short entry fails on its own: the archive still opens, big.js gives nothing, and
// index.html is still served.
TEST_F (ResourceProviderTest, ATruncatedEntryIsNotServedAndTheOthersAre)
{
    const AssetArchive archive (archiveFile (ZipFixture().add ("index.html", "whole").addTruncated ("big.js", std::string (500, 'x'))));
    ASSERT_TRUE (archive.isOpen());
    const ResourceProvider provider (archive, folder, spectra.source());
    EXPECT_FALSE (provider.serve ("/big.js").has_value());
    EXPECT_EQ (text (*provider.serve ("/")), "whole");
}

// One entry name that the archive rejects is enough to leave the whole archive unopened, so "/"
// falls back to the built-in page even though index.html is present.
TEST_F (ResourceProviderTest, AnArchiveWithNamesThatAreNotUtf8IsTreatedAsMissing)
{
    const AssetArchive archive (archiveFile (ZipFixture().add ("index.html", "page").add ("bad\xc0\x80name.js", "x")));
    EXPECT_FALSE (archive.isOpen());
    const ResourceProvider provider (archive, folder, spectra.source());
    EXPECT_EQ (provider.serve ("/")->data.size(), 359u);
}

// Both a path that does not exist and a file that is not a zip give an archive with no entries,
// and find answers empty rather than failing.
TEST_F (ResourceProviderTest, AMissingOrDamagedArchiveHasNoEntries)
{
    EXPECT_FALSE (AssetArchive (folder.getChildFile ("absent.zip")).isOpen());

    const auto junk = folder.getChildFile ("junk.zip");
    junk.replaceWithText ("this is not a zip file at all");
    const AssetArchive damaged (junk);
    EXPECT_FALSE (damaged.find ("index.html").has_value());
}

//==============================================================================
// What lies where the archive or the fallback page should be is opened without blocking and only
// read when it is a regular file: anything else is served as a missing file is. Each row runs on a
// thread of its own with a deadline; should it hang on a FIFO, the test opens the FIFO's other end
// to let it go.
struct RefusedAsset
{
    const char* name;
    // These flags say which of the two paths becomes a FIFO or a folder, and whether a real
    // fallback page sits beside the archive. No row sets both archive flags.
    bool archiveIsFifo, archiveIsFolder, fallbackIsFifo, fallbackIsPage;
    const char* served; // what "/" answers: "error" for the built-in page, else the body
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo (const RefusedAsset& c, std::ostream* os) { *os << c.name; }

class RefusedAssets : public ResourceProviderTest, public ::testing::WithParamInterface<RefusedAsset> {};

TEST_P (RefusedAssets, AreServedAsMissingFilesAreWithoutWaiting)
{
    const auto& c = GetParam();
    const auto archivePath = folder.getChildFile (Varo::assetArchiveName).getFullPathName().toStdString();
    const auto fallbackPath = folder.getChildFile (Varo::fallbackPageName).getFullPathName().toStdString();
    std::vector<std::string> fifos;

    if (c.archiveIsFifo)
        fifos.push_back (archivePath);
    if (c.fallbackIsFifo)
        fifos.push_back (fallbackPath);

    // mkfifo fails on a path that already exists; the empty folder from SetUp makes 0 the only
    // result expected here.
    for (const auto& fifo : fifos)
        ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    if (c.archiveIsFolder)
    {
        ASSERT_TRUE (juce::File (archivePath).createDirectory().wasOk());
    }

    if (c.fallbackIsPage)
    {
        ASSERT_TRUE (juce::File (fallbackPath).replaceWithText ("<html>fallback</html>"));
    }

    // Opens the archive both as a stream and as a file, and serves "/", on a worker thread. A
    // blocking open on a FIFO then stalls only the future, and the main thread can still notice it
    // and release it.
    auto served = std::async (std::launch::async, [this, archivePath]
    {
        const AssetArchive archive (Varo::openAssetStream (folder, Varo::assetArchiveName));
        const ResourceProvider provider (archive, folder, spectra.source());
        const AssetArchive byFile { juce::File (archivePath) };
        return std::make_tuple (archive.isOpen(), text (*provider.serve ("/")), byFile.isOpen());
    });

    // Ten seconds without a result counts as a hang. The test then keeps opening each FIFO's write
    // end without blocking, which lets a reader stuck in open continue, until the worker returns,
    // so get below cannot wait forever.
    if (served.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "waited on a FIFO";

        while (served.wait_for (std::chrono::milliseconds (100)) != std::future_status::ready)
            for (const auto& fifo : fifos)
                if (const auto fd = ::open (fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                    ::close (fd);
    }

    // Every row expects the archive to stay unopened by both routes. "error" in served stands for
    // the built-in page's text.
    const auto [open, body, openByFile] = served.get();
    EXPECT_FALSE (open);
    EXPECT_EQ (body, std::string (c.served) == "error" ? Varo::builtInErrorPage() : std::string (c.served));
    EXPECT_FALSE (openByFile) << "opened by its file too";
}

// The rows cover a FIFO archive with and without a real fallback page beside it, a folder in place
// of the archive, a FIFO fallback page, and both FIFOs at once.
INSTANTIATE_TEST_SUITE_P (Table, RefusedAssets, ::testing::Values (
    RefusedAsset { "the archive a FIFO, no fallback page", true, false, false, false, "error" },
    RefusedAsset { "the archive a FIFO, beside the fallback page", true, false, false, true, "<html>fallback</html>" },
    RefusedAsset { "the archive a folder", false, true, false, false, "error" },
    RefusedAsset { "no archive, the fallback page a FIFO", false, false, true, false, "error" },
    RefusedAsset { "both FIFOs", true, false, true, false, "error" }));

//==============================================================================
/** A stream that cannot tell its length, as some decompressors cannot. */
struct UnknownLengthStream final : juce::InputStream
{
    explicit UnknownLengthStream (size_t n) : total (n) {}
    // -1 is how juce::InputStream reports an unknown length, so readStreamFully cannot size its
    // buffer from it and must read until the stream is exhausted.
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return pos >= total; }
    int read (void* dest, int n) override
    {
        // Reads at most what remains and fills it with 'u', so after total bytes every read
        // returns 0 and isExhausted is true.
        const auto count = (int) juce::jmin ((size_t) n, total - pos);
        std::memset (dest, 'u', (size_t) count);
        pos += (size_t) count;
        return count;
    }
    juce::int64 getPosition() override { return (juce::int64) pos; }
    bool setPosition (juce::int64 p) override { pos = (size_t) p; return true; }
    size_t total, pos = 0;
};

// readStreamFully gives all bytes or none. A limit of 99 fails on a 100-byte stream of known
// length. With the length unknown, 70000 bytes come back whole without a limit argument, but fail
// against 65536, so the limit is also enforced while reading.
TEST (ReadStreamFully, WholeOrNothing)
{
    const std::string bytes (100, 'b');
    juce::MemoryInputStream whole (bytes.data(), bytes.size(), false);
    const auto read = Varo::readStreamFully (whole);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->size(), 100u);

    juce::MemoryInputStream tooBig (bytes.data(), bytes.size(), false);
    EXPECT_FALSE (Varo::readStreamFully (tooBig, 99).has_value());

    UnknownLengthStream unknown (70000);
    const auto readUnknown = Varo::readStreamFully (unknown);
    ASSERT_TRUE (readUnknown.has_value());
    EXPECT_EQ (readUnknown->size(), 70000u);

    UnknownLengthStream unknownTooBig (70000);
    EXPECT_FALSE (Varo::readStreamFully (unknownTooBig, 65536).has_value());

    EXPECT_EQ (Varo::maxResourceBytes, 64 * 1024 * 1024);
}

// assetsFolderFor looks beside the module first. With only a/examples/Assets present it returns
// that folder, and once an Assets folder exists next to the module, that one wins.
TEST (AssetsFolder, BesideTheModuleElseInAnExamplesFolderAbove)
{
    auto base = juce::File::createTempFile ("varo-module");
    base.createDirectory();
    // The module name contains a space, and its folder sits four levels below base, under
    // a/b/Contents.
    const auto module = base.getChildFile ("a/b/Contents/x86_64-linux/Varo Pro.so");
    module.create();

    base.getChildFile ("a/examples/Assets").createDirectory();
    EXPECT_EQ (Varo::assetsFolderFor (module), base.getChildFile ("a/examples/Assets"));

    module.getParentDirectory().getChildFile ("Assets").createDirectory();
    EXPECT_EQ (Varo::assetsFolderFor (module), module.getParentDirectory().getChildFile ("Assets"));

    // moduleFile must name a file that exists.
    EXPECT_EQ (Varo::moduleFile().getFileName().isNotEmpty(), true);
    EXPECT_TRUE (Varo::moduleFile().existsAsFile());
    base.deleteRecursively();
}
} // namespace
