// The page's native functions, called in any order with any arguments, against one prepared
// processor that plays noise now and then. Whatever the page sends:
//  - every call answers exactly once;
//  - nothing outside the user preset folder is created, changed or deleted (the process's home and,
//    while an input runs, its current folder lie inside the watched sandbox, and words stand for the
//    sandbox's paths), and in the user preset folder only preset files change or go and no
//    temporary file stays behind; but for the desktop's trash, which takes preset files and their
//    information files;
//  - the desktop opener is only ever handed an http, https or mailto link, or the user preset folder;
//  - what reaches the log, the opener and script-error reports is well-formed text, and a script
//    error report is JSON holding the message;
//  - the output stays finite, and the state the processor then saves restores to itself;
//  - no sanitizer report, and no hang (libFuzzer's -timeout).
//
// Input: a sequence of calls, blocks and timer ticks (NativeCalls.h).

#include "fuzz/FuzzSupport.h"
#include "fuzz/NativeCalls.h"

#include "editor/NativeFunctions.h"
#include "editor/natives/NativeOutlets.h"
#include "platform/Trash.h"
#include "platform/UserFolders.h"
#include "platform/Utf8.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetJson.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace VaroFuzz::NativeCalls;

constexpr int maxOps = 256;
constexpr int maxBlocks = 64;
constexpr int blockSize = 256;

bool wellFormed (const juce::String& text)
{
    return Varo::Platform::isValidUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
/** Everything below a folder, read with the POSIX calls as raw bytes: path -> folder or content. */
struct Entry
{
    bool isFolder = false;
    std::string content;

    bool operator== (const Entry& other) const { return isFolder == other.isFolder && content == other.content; }
    bool operator!= (const Entry& other) const { return ! (*this == other); }
};

using Snapshot = std::map<std::string, Entry>;

void collect (const std::string& path, Snapshot& s)
{
    auto* dir = ::opendir (path.c_str());

    if (dir == nullptr)
        return;

    while (auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);

        if (name == "." || name == "..")
            continue;

        const auto full = path + "/" + name;
        struct stat info {};

        if (::lstat (full.c_str(), &info) != 0)
            continue;

        if (S_ISDIR (info.st_mode))
        {
            s[full] = { true, {} };
            collect (full, s);
        }
        else if (S_ISREG (info.st_mode))
        {
            std::ifstream in (full, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            s[full] = { false, content.str() };
        }
        else
        {
            s[full] = { false, "(other)" };
        }
    }

    ::closedir (dir);
}

Snapshot snapshot (const juce::File& root)
{
    Snapshot s;
    collect (root.getFullPathName().toStdString(), s);
    return s;
}

juce::String shown (const std::string& path)
{
    return Varo::Platform::stringFromUtf8 (path.data(), path.size()).value_or ("<a path that is not well-formed UTF-8>");
}

bool insideOrEqual (const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare (0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

//==============================================================================
/** What may go to the desktop: an http or https address with something after the slashes, or a
    mailto address; no control characters, no blanks around. Written independently of the natives'
    own check. */
bool isLink (const juce::String& target)
{
    for (auto p = target.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || (*p >= 0x7f && *p <= 0x9f))
            return false;

    if (target != target.trim())
        return false;

    const auto lower = target.toLowerCase();

    for (const char* scheme : { "http://", "https://" })
        if (lower.startsWith (scheme))
        {
            const auto host = target.substring ((int) strlen (scheme)).upToFirstOccurrenceOf ("/", false, false);
            return host.trim().isNotEmpty();
        }

    return lower.startsWith ("mailto:") && target.length() > 7;
}

struct RecordingOpener final : Varo::Natives::LinkOpener
{
    bool open (const juce::String& target) override
    {
        opened.add (target);
        return true;
    }

    juce::StringArray opened;
};

//==============================================================================
struct World
{
    juce::File root = VaroFuzz::sandbox();
    juce::File home = root.getChildFile ("home");
    juce::File current = root.getChildFile ("current");
    juce::File userPresets;
    juce::File trash;
    Places places;

    World()
    {
        // "~" resolves inside the sandbox, where a change would be seen (relative paths too, while
        // an input runs: see CurrentFolder).
        home.createDirectory();
        current.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        userPresets = Varo::PresetManager::getUserPresetsDirectory();
        VARO_FUZZ_CHECK (Varo::Platform::isStrictlyInside (userPresets, root), userPresets.getFullPathName());
        trash = Varo::Platform::homeTrashFolder().value_or (juce::File());
        VARO_FUZZ_CHECK (Varo::Platform::isStrictlyInside (trash, root), trash.getFullPathName());

        root.getChildFile ("outside.json").replaceWithText ("{}");
        home.getChildFile ("Keep.json").replaceWithText ("{}");
        current.getChildFile ("Keep.json").replaceWithText ("{}");
        root.getChildFile ("config/settings.txt").replaceWithText ("settings");
        resetUserPresets();

        places.sandbox = root.getFullPathName();
        places.home = home.getFullPathName();
        places.userPresets = userPresets.getFullPathName();

        Varo::PresetManager manager;
        manager.loadFactoryPresets();

        for (const auto& preset : manager.getPresets())
            if (preset->name != "Keep")
                places.factoryPresetNames.add (preset->name);
    }

    /** The user preset folder as a user has it: a category folder with one preset, a loose file. */
    void resetUserPresets()
    {
        trash.deleteRecursively();
        userPresets.deleteRecursively();
        userPresets.getChildFile ("User").createDirectory();

        Varo::Preset keep;
        keep.name = "Keep";
        keep.numPoints = 2;
        keep.states.add (juce::Array<Varo::EqPoint> { Varo::EqPoint { 100.0f, 1.0f, 3.0f, 0.0f, 0 }, Varo::EqPoint { 1000.0f, 2.0f, -3.0f, 0.5f, 1 } });
        keep.states.add (juce::Array<Varo::EqPoint> { Varo::EqPoint { 200.0f, 1.0f, -3.0f, 0.0f, 0 }, Varo::EqPoint { 5000.0f, 0.5f, 6.0f, 1.0f, 4 } });
        userPresets.getChildFile ("User/Keep.json").replaceWithText (Varo::presetToJson (keep));
        userPresets.getChildFile ("notes.txt").replaceWithText ("notes");
    }
};

/** The sandbox's folder as the current folder while an input runs; libFuzzer's own paths between
    inputs may be relative to the folder it was started in. */
class CurrentFolder
{
public:
    explicit CurrentFolder (const juce::File& folder) : previous (::open (".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        VARO_FUZZ_CHECK (previous >= 0 && ::chdir (folder.getFullPathName().toRawUTF8()) == 0, folder.getFullPathName());
    }

    ~CurrentFolder()
    {
        VARO_FUZZ_CHECK (::fchdir (previous) == 0, "cannot return to the starting folder");
        ::close (previous);
    }

private:
    int previous;
};

struct ScriptError
{
    juce::String message, stack, userAgent;
};

/** One processor as a host has it, with the page's outlets replaced. Building one reads the
    factory presets, which takes far longer than most inputs: the processor is kept and brought back
    to where it started before each input (and built anew when that cannot be done). */
struct Session
{
    RecordingOpener opener;
    std::vector<ScriptError> scriptErrors;
    Varo::Natives::ScopedLinkOpener openerScope { opener };
    Varo::Natives::ScopedScriptErrorSink errorScope {
        [this] (const juce::String& m, const juce::String& s, const juce::String& u) { scriptErrors.push_back ({ m, s, u }); }
    };

    Varo::VaroAudioProcessorWrapper processor;
    juce::AudioBuffer<float> buffer { 4, blockSize };
    juce::MidiBuffer midi;
    juce::Random random;
    int blocksProcessed = 0;

    juce::MemoryBlock baseline;
    std::vector<Varo::PresetPtr> factoryPresets;
    std::string startingPoint;

    Session()
    {
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        processor.setBusesLayout (layout);
        prepare();
        tick();
        processor.drainBackendLogs();

        processor.getStateInformation (baseline);

        for (const auto& preset : processor.presetManager.getPresets())
            if (preset->name != "Keep")
                factoryPresets.push_back (preset);

        startingPoint = describeState();
    }

    void prepare()
    {
        processor.releaseResources();
        processor.setRateAndBufferSizeDetails (48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);
    }

    /** What the page and the host could see of the processor, as one text. */
    std::string describeState()
    {
        auto& p = processor;
        juce::MemoryBlock state;
        p.getStateInformation (state);

        juce::String text;
        text << state.toBase64Encoding() << "\n";

        for (const auto& preset : p.presetManager.getPresets())
            text << preset->name << " in " << preset->categoryPath.joinIntoString ("/") << "\n";

        text << p.presetManager.getWorkingPresetJson() << " " << p.presetManager.getSourcePresetName() << "\n"
             << (int) p.editModeActive.load() << (int) p.modulationSuspended.load() << (int) p.morphPreviewEnabled.load()
             << p.editStateIndex.load() << (int) p.undoManager.canUndo() << (int) p.undoManager.canRedo() << "\n";

        for (const auto& band : p.getInterpolatedBands())
            text << band.freq << " " << band.q << " " << band.gain << " " << band.drive << " " << band.satType << "\n";

        return text.toStdString();
    }

    /** Back to the starting point; false when the preset list lost a factory preset (a save under
        another name removes the preset it was copied from), which only a new processor undoes. */
    bool reset()
    {
        auto& p = processor;
        p.editModeActive.store (false);
        p.editStateIndex.store (0);
        p.morphPreviewEnabled.store (false);
        p.modulationSuspended.store (false);
        p.clearEditPreset();
        p.presetManager.clearWorkingPreset();
        p.presetManager.rescanUserPresets();

        const auto listed = p.presetManager.getPresets();

        if (listed.size() < factoryPresets.size() || ! std::equal (factoryPresets.begin(), factoryPresets.end(), listed.begin()))
            return false;

        p.setStateInformation (baseline.getData(), (int) baseline.getSize());
        prepare();
        tick();
        p.drainBackendLogs();
        p.modulatorsChanged.store (false);
        p.presetChanged.store (false);
        p.stateRestored.store (false);
        p.interpolatedStateChanged.store (false);

        opener.opened.clear();
        scriptErrors.clear();
        blocksProcessed = 0;

        VARO_FUZZ_CHECK (describeState() == startingPoint, "the processor did not come back to its starting point:\n"
                                                              + juce::String (describeState()) + "\n----\n" + juce::String (startingPoint));
        return true;
    }

    template <typename Trace>
    void processNoise (int blocks, const Trace& trace)
    {
        for (int b = 0; b < blocks && blocksProcessed < maxBlocks; ++b, ++blocksProcessed)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    VARO_FUZZ_CHECK (std::isfinite (buffer.getSample (ch, i)), trace() + "\n  block " + juce::String (blocksProcessed) + " is not finite");
        }
    }

    void tick()
    {
        processor.publishPendingChanges();
        VaroFuzz::dispatchPendingMessages();
    }
};

juce::String describe (const Op& op)
{
    if (op.kind == Op::Kind::process)
        return "process " + juce::String (op.blocks);

    if (op.kind == Op::Kind::tick)
        return "tick";

    juce::String text = Varo::nativeFunctions()[(size_t) op.native].name;
    text << " (";

    for (int i = 0; i < op.arguments.size(); ++i)
    {
        const auto& a = op.arguments.getReference (i);
        auto shown = a.isString() ? "\"" + a.toString() + "\"" : juce::JSON::toString (a, true);

        if (! wellFormed (shown))
            shown = "<malformed text>";

        text << (i > 0 ? ", " : "") << (shown.length() > 80 ? shown.substring (0, 80) + "..." : shown);
    }

    return text + ")";
}

juce::String shownAnswer (const juce::var& answer)
{
    auto shown = answer.isString() ? "\"" + answer.toString() + "\"" : juce::JSON::toString (answer, true);
    shown = wellFormed (shown) ? shown : juce::String ("<malformed text>");
    return shown.length() > 300 ? shown.substring (0, 300) + "..." : shown;
}

// VARO_FUZZ_TRACE=1 shows each op and its answer (for reading a reproducer).
const bool tracing = std::getenv ("VARO_FUZZ_TRACE") != nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    VaroFuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;
    const auto& natives = Varo::nativeFunctions();
    VARO_FUZZ_CHECK (natives.size() == (size_t) numNatives, "the natives table changed");

    const CurrentFolder currentFolder (world.current);
    const auto before = snapshot (world.root);

    // The ops so far, shown only when a property fails.
    std::vector<Op> ops;
    auto trace = [&ops]
    {
        juce::String text;

        for (const auto& op : ops)
            text << "\n  " << describe (op);

        return text;
    };

    {
        // Never destroyed at exit (the framework's shared timer thread is gone by then), but held,
        // so that the leak check does not count it.
        static Session* kept = nullptr;

        if (kept == nullptr || ! kept->reset())
        {
            delete kept;
            kept = new Session();
        }

        auto& session = *kept;
        session.random.setSeed (1);
        auto& p = session.processor;

        // Answers are counted per call; a completion kept and called later still counts.
        auto answers = std::make_shared<std::vector<int>>();
        Reader reader (data, size, world.places);

        for (int n = 0; n < maxOps && ! reader.atEnd(); ++n)
        {
            ops.push_back (reader.next());
            const auto& op = ops.back();

            if (tracing)
                std::fprintf (stderr, "%s\n", describe (op).toRawUTF8());

            if (op.kind == Op::Kind::process)
            {
                session.processNoise (op.blocks, trace);
                continue;
            }

            if (op.kind == Op::Kind::tick)
            {
                session.tick();
                continue;
            }

            // The desktop's opener would start a real program.
            VARO_FUZZ_CHECK (&Varo::Natives::getLinkOpener() == &session.opener, "the recording opener is not in place");

            const auto index = answers->size();
            answers->push_back (0);
            const auto opened = session.opener.opened.size();

            natives[(size_t) op.native].call (p, op.arguments, [answers, index] (juce::var answer)
            {
                ++(*answers)[index];

                if (tracing)
                    std::fprintf (stderr, "    -> %s\n", shownAnswer (answer).toRawUTF8());
            });

            VARO_FUZZ_CHECK ((*answers)[index] <= 1, trace() + "\n  answered more than once");

            for (int i = opened; i < session.opener.opened.size(); ++i)
            {
                const auto& target = session.opener.opened[i];
                VARO_FUZZ_CHECK (wellFormed (target), trace() + "\n  opened malformed text");
                VARO_FUZZ_CHECK (isLink (target) || (target == world.places.userPresets && world.userPresets.isDirectory()),
                                 trace() + "\n  opened " + target);
            }
        }

        session.processNoise (2, trace);
        session.tick();

        for (size_t i = 0; i < answers->size(); ++i)
            VARO_FUZZ_CHECK ((*answers)[i] == 1, trace() + "\n  call " + juce::String ((int) i + 1) + " answered "
                                                     + juce::String ((*answers)[i]) + " times");

        for (const auto& line : p.drainBackendLogs())
            VARO_FUZZ_CHECK (wellFormed (line), trace() + "\n  a log line holds malformed text");

        for (const auto& e : session.scriptErrors)
        {
            VARO_FUZZ_CHECK (wellFormed (e.message) && wellFormed (e.stack) && wellFormed (e.userAgent),
                             trace() + "\n  a script error holds malformed text");

            const auto report = Varo::CrashReporter::getInstance().createJsErrorReport (e.message, e.stack, e.userAgent, 0);
            const auto parsed = juce::JSON::parse (report);
            VARO_FUZZ_CHECK (parsed.isObject() && parsed.getProperty ("errorMessage", {}).toString() == e.message,
                             trace() + "\n  script error report: " + report.substring (0, 400));
        }

        // The project keeps what the page did: the saved state restores to itself. But a state names
        // its preset, and the listed preset of that name wins a restore: where what plays is not the
        // preset the list gives its name to (its own file deleted, another folder's file of the same
        // name listed), the restore plays the listed one.
        const auto playing = p.getCurrentPreset();
        const auto listed = playing != nullptr ? p.presetManager.findPreset (playing->name) : nullptr;
        const bool listWins = listed != nullptr && Varo::presetToJson (*listed) != Varo::presetToJson (*playing);

        juce::MemoryBlock first, second;
        p.getStateInformation (first);
        p.setStateInformation (first.getData(), (int) first.getSize());
        p.getStateInformation (second);

        if (listWins)
            VARO_FUZZ_CHECK (p.getCurrentPreset() == listed, trace() + "\n  the restore did not play the listed preset of its name");
        else
            VARO_FUZZ_CHECK (first == second, trace() + "\n  save, restore, save changed the state");

        p.drainBackendLogs();
    }

    VaroFuzz::dispatchPendingMessages();

    const auto after = snapshot (world.root);
    const auto presets = world.places.userPresets.toStdString();
    const auto trash = world.trash.getFullPathName().toStdString();

    auto endsWith = [] (const std::string& path, const std::string& end) { return path.size() > end.size() && path.compare (path.size() - end.size(), end.size(), end) == 0; };
    auto isPresetFile = [&] (const std::string& path) { return endsWith (path, ".json"); };

    // In the trash: its folders, preset files moved there (with ".2" … before ".json" when the name
    // was taken) and their information files.
    auto inTrash = [&] (const std::string& path, const Entry& entry)
    {
        if (entry.isFolder)
            return path == trash || path == trash + "/files" || path == trash + "/info";

        return (insideOrEqual (path, trash + "/files") && isPresetFile (path))
            || (insideOrEqual (path, trash + "/info") && endsWith (path, ".json.trashinfo")
                && entry.content.rfind ("[Trash Info]\nPath=" + Varo::Platform::trashInfoPath (presets + "/").toStdString(), 0) == 0);
    };

    for (const auto& [path, entry] : after)
    {
        const auto old = before.find (path);
        const auto created = old == before.end();

        VARO_FUZZ_CHECK (path.find ("/.varo-save-") == std::string::npos, trace() + "\n  left " + shown (path));

        if (created || old->second != entry)
        {
            if (entry.isFolder && insideOrEqual (trash, path) && path != trash)
                continue; // a folder the trash is made in

            if (insideOrEqual (path, trash) && ! insideOrEqual (path, presets))
            {
                VARO_FUZZ_CHECK (inTrash (path, entry), trace() + "\n  " + (created ? "created " : "changed ") + shown (path) + " in the trash");
                continue;
            }

            VARO_FUZZ_CHECK (insideOrEqual (path, presets), trace() + "\n  " + (created ? "created " : "changed ") + shown (path));
            VARO_FUZZ_CHECK (entry.isFolder || isPresetFile (path), trace() + "\n  wrote " + shown (path));
            VARO_FUZZ_CHECK (Varo::Platform::isValidUtf8 (path.data(), path.size()), trace() + "\n  a path holds malformed text");
        }
    }

    for (const auto& [path, entry] : before)
    {
        if (after.count (path) != 0)
            continue;

        VARO_FUZZ_CHECK (insideOrEqual (path, presets) && ! entry.isFolder && isPresetFile (path), trace() + "\n  deleted " + shown (path));
    }

    if (before != after)
        world.resetUserPresets();

    return 0;
}
