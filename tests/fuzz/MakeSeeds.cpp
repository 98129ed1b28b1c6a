// Writes the generated seeds of the fuzz corpus: saved states, modulation states and crash reports
// as this system writes them, presets beyond the factory ones, a few page arguments and
// environments, and sequences of native calls (every native with valid arguments, and sessions as
// the page runs them). Run by scripts/fuzz.sh seeds; the output is committed (file names start "seed-").
//
//   varo_fuzz_seeds CORPUS_FOLDER

#include "crash/CrashReporter.h"
#include "editor/NativeFunctions.h"
#include "fuzz/NativeCalls.h"
#include "modulation/ModulationEngine.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetJson.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace
{
// Root of the corpus, set by main before any seed is written; each fuzz target gets its own
// subfolder under it.
juce::File corpus;

// Writes one seed to CORPUS/target/seed-name, creating the target's folder and replacing a seed of
// the same name. The first write that fails ends the program with status 1, so a run that ends
// with status 0 has written every seed.
void write (const juce::String& target, const juce::String& name, const void* data, size_t size)
{
    const auto file = corpus.getChildFile (target).getChildFile ("seed-" + name);
    file.getParentDirectory().createDirectory();

    if (! file.replaceWithData (data, size))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::exit (1);
    }
}

// Text seeds hold the text's UTF-8 bytes with no terminating NUL.
void write (const juce::String& target, const juce::String& name, const juce::String& text)
{
    write (target, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Keeps every byte of a string literal but its final NUL: withNuls ("a\0b") is three bytes, where
// building from the pointer alone would stop after "a". This is how one seed carries several
// NUL-separated values.
template <size_t N>
std::string withNuls (const char (&text)[N])
{
    return std::string (text, N - 1);
}

void writeRaw (const juce::String& target, const juce::String& name, const std::string& bytes)
{
    write (target, name, bytes.data(), bytes.size());
}

// Name and JSON pairs shared by the saved states, the modulation seeds and the presets below. The
// last is an array of modulators rather than an object of lists, and its second element has only
// an id.
const char* modulationSetups[][2] = {
    { "empty", R"({"lfos": [], "envelopeFollowers": [], "stepSequencers": [], "msegs": []})" },
    { "lfos", R"({"lfos": [
        {"id": 1, "rate": 2.5, "rateMode": 0, "syncedNoteValue": 3, "barCount": 1, "transportSync": false, "phaseOffset": 0.25,
         "waveform": 0, "enabled": true, "targets": [{"targetId": "morph", "depth": 0.5}, {"targetId": "gain", "depth": -0.25}]},
        {"id": 2, "rate": 1.0, "rateMode": 1, "syncedNoteValue": 5, "barCount": 4, "transportSync": true, "phaseOffset": 0.75,
         "waveform": 3, "enabled": true, "targets": [{"targetId": "q", "depth": 1.0}]},
        {"id": 3, "rate": 0.5, "rateMode": 2, "syncedNoteValue": 7, "barCount": 32, "transportSync": true, "phaseOffset": 0,
         "waveform": 2, "enabled": false, "targets": [{"targetId": "drive", "depth": 0.3}]}]})" },
    { "followers", R"({"envelopeFollowers": [
        {"id": 4, "attackMs": 5, "releaseMs": 120, "sensitivity": 1.5, "detectionMode": 1, "enabled": true, "audioSource": 0,
         "filterEnabled": true, "filterType": 1, "filterFrequency": 2500, "targets": [{"targetId": "morph", "depth": 0.8}]},
        {"id": 5, "attackMs": 0, "releaseMs": 5000, "sensitivity": 0.2, "detectionMode": 0, "enabled": true, "audioSource": 1,
         "filterEnabled": false, "filterType": 0, "filterFrequency": 100, "targets": [{"targetId": "gain", "depth": 0.4}]}]})" },
    { "sequencers", R"({"stepSequencers": [
        {"id": 6, "stepCount": 4, "glide": 0.3, "syncedNoteValue": 2, "transportSync": true, "enabled": true,
         "stepValues": [0, 0.25, 0.75, 1], "targets": [{"targetId": "morph", "depth": 1}]},
        {"id": 7, "stepCount": 40, "glide": 0, "syncedNoteValue": 0, "transportSync": false, "enabled": true,
         "stepValues": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1,
                        0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 0.1, 0.2, 0.3, 0.4], "targets": []}]})" },
    { "msegs", R"({"msegs": [
        {"id": 8, "durationMs": 750, "syncedNoteValue": 5, "tempoSync": false, "transportSync": false, "loopMode": 1, "enabled": true,
         "points": [{"time": 0.8, "value": 0.2, "curveType": 1, "curveTension": 0.5}, {"time": 0.2, "value": 1, "curveType": 2, "curveTension": -0.7},
                    {"time": 0.5, "value": 0.4, "curveType": 0, "curveTension": 0}],
         "targets": [{"targetId": "q", "depth": 0.6}]},
        {"id": 9, "durationMs": 2000, "syncedNoteValue": 3, "tempoSync": true, "transportSync": true, "loopMode": 0, "enabled": true,
         "points": [], "targets": [{"targetId": "drive", "depth": 0.2}]}]})" },
    { "legacy-array", R"([{"id": 3, "rate": 4, "enabled": true, "targetId": "morph", "depth": 0.5}, {"id": 9}])" },
};

// A name not in the table aborts, so a mistyped setup stops the run instead of writing a seed
// without modulation.
juce::String modulationSetup (const char* name)
{
    for (const auto& setup : modulationSetups)
        if (juce::String (setup[0]) == name)
            return setup[1];

    std::abort();
}

void savedStates()
{
    // One saved-state seed: an optional factory preset, parameter values in their own units, a
    // modulation setup name and an editor width.
    struct Setup
    {
        const char* name;
        const char* preset;
        std::vector<std::pair<const char*, float>> parameters;
        const char* modulation;
        int width;
    };

    const Setup setups[] = {
        { "default", nullptr, {}, "empty", 1024 },
        { "resonator", "Resonator", { { "morph", 77.0f }, { "lowpassSlope", 3.0f }, { "lowpassEnabled", 1.0f } }, "lfos", 1200 },
        { "oversampled", "Comb Filter", { { "oversamplingFactor", 3.0f }, { "driveScale", 2.0f }, { "mix", 50.0f } }, "followers", 800 },
        { "bypassed-delta", "Basic 4-Band Morph", { { "bypass", 1.0f }, { "delta", 1.0f }, { "highpassEnabled", 1.0f } }, "sequencers", 1600 },
        { "scale-snap", "Resonator", { { "scaleKey", 4.0f }, { "scaleType", 2.0f }, { "gainScale", 1.5f } }, "msegs", 500 },
    };

    for (const auto& setup : setups)
    {
        // Each seed starts from a new processor prepared at 48 kHz with 256-sample blocks, so
        // nothing carries over from the seed before.
        Varo::VaroAudioProcessorWrapper processor;
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);

        // A null preset keeps the processor's default preset.
        if (setup.preset != nullptr)
            processor.loadPresetByName (setup.preset);

        for (const auto& [id, value] : setup.parameters)
        {
            // setValueNotifyingHost takes a value from 0 to 1, so each plain value is first mapped
            // through the parameter's own range.
            auto* parameter = processor.valueTreeState.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        // The modulation is set after the preset load, so the setup named here is the one saved.
        processor.modulationEngine.modulationFromVar (juce::JSON::parse (modulationSetup (setup.modulation)));
        processor.editorWidth = setup.width;
        // Widths under 1000 save the sidebar collapsed: 800 and 500 here, while 1024, 1200 and
        // 1600 save it open.
        processor.modulationSidebarCollapsed = setup.width < 1000;

        juce::MemoryBlock block;
        processor.getStateInformation (block);
        write ("saved_state", setup.name, block.getData(), block.getSize());
    }

    // A project whose user preset is not in the list: it plays the copy it carries. The same with a
    // copy beyond a preset's bounds (25 points), which is not played.
    for (const int numPoints : { 3, 25 })
    {
        // A default processor's state is turned into XML so the preset attributes can be set
        // before it is packed back to binary.
        Varo::VaroAudioProcessorWrapper processor;
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

        Varo::Preset preset;
        preset.name = "Gone From This Machine";
        preset.numPoints = numPoints;

        // Two states of numPoints points each; the values taken from s differ between them, so the
        // two states are not equal.
        for (int s = 0; s < 2; ++s)
        {
            juce::Array<Varo::EqPoint> points;

            for (int i = 0; i < numPoints; ++i)
                points.add ({ 120.0f * (float) (i + 1), 0.9f, s == 0 ? 6.0f : -4.0f, 0.5f * (float) s, s });

            preset.states.add (points);
        }

        preset.modulation = juce::JSON::parse (modulationSetup ("lfos"));
        // The preset's name and its compact JSON are set as attributes of the saved XML, under a
        // name no preset in the sandbox has.
        xml->setAttribute ("currentPresetName", preset.name);
        xml->setAttribute ("currentPresetJson", Varo::presetToCompactJson (preset));
        juce::MemoryBlock carried;
        juce::AudioProcessor::copyXmlToBinary (*xml, carried);
        // 3 points gives "project-preset", 25 gives "project-preset-beyond-bounds".
        write ("saved_state", numPoints == 3 ? "project-preset" : "project-preset-beyond-bounds", carried.getData(), carried.getSize());
    }
}

void modulationStates()
{
    // Each setup goes through a ModulationEngine and back, so these seeds hold the JSON the engine
    // itself writes rather than the hand-written text of the table.
    for (const auto& setup : modulationSetups)
    {
        Varo::ModulationEngine engine;
        engine.modulationFromVar (juce::JSON::parse (setup[1]));
        write ("modulation_state", setup[0], juce::JSON::toString (engine.modulationToVar()));
    }

    // Written as the page and older saves give them: the single-target form and the array form.
    write ("modulation_state", "single-target", R"({"lfos": [{"id": 2, "rate": 3, "enabled": true, "targetId": "gain", "depth": 0.7}]})");
    // The array form goes in as the table has it, not parsed and rewritten by the engine.
    write ("modulation_state", "array-form", modulationSetup ("legacy-array"));
}

void presets()
{
    // One preset with two states of two points each, a name holding a slash, quotes and non-ASCII
    // UTF-8 bytes, and the "msegs" modulation.
    Varo::Preset preset;
    preset.name = juce::String::fromUTF8 ("Caf\xc3\xa9 / \"Test\" \xe2\x82\xac");
    preset.numPoints = 2;
    preset.states.add (juce::Array<Varo::EqPoint> { Varo::EqPoint { 50.0f, 0.7f, -12.0f, 0.0f, 0 }, Varo::EqPoint { 12000.0f, 8.0f, 6.5f, 2.0f, 4 } });
    // The second state holds values far outside everyday ranges, such as 1.0e-6 and 1.0e7.
    preset.states.add (juce::Array<Varo::EqPoint> { Varo::EqPoint { 1.0e-6f, 1.0e7f, 1.0e-3f, 3.0f, 1 }, Varo::EqPoint { 440.0f, 0.1f, 0.0f, 0.5f, 3 } });
    preset.modulation = juce::JSON::parse (modulationSetup ("msegs"));
    write ("preset_json", "with-modulation", Varo::presetToJson (preset));

    // The same preset with no modulation and no states becomes a second seed.
    preset.modulation = juce::var();
    preset.states.clear();
    write ("preset_json", "no-states", Varo::presetToJson (preset));
}

void presetSaves()
{
    // Each value is three NUL-separated texts. The cases cover an equal first and last text, a
    // rename, a category with both kinds of separator, an empty middle text, parent-folder pieces,
    // an absolute path, a tilde, a drive path and non-ASCII bytes.
    const std::pair<const char*, std::string> saves[] = {
        { "same-name", withNuls ("My Preset\0User\0My Preset") },
        { "rename-existing", withNuls ("Renamed\0User\0Keep") },
        { "nested-category", withNuls ("A:B?*\0Drums/Kicks\\Deep\0Old") },
        { "root-category", withNuls ("Loose\0\0Loose") },
        { "dot-dot", withNuls ("x\0User/../..\0x") },
        { "absolute", withNuls ("x\0/tmp\0y") },
        { "tilde", withNuls ("~x\0~\0x") },
        { "drive", withNuls ("x\0C:\\Temp\0x") },
        { "unicode", withNuls ("Caf\xc3\xa9 \xe2\x82\xac\0Cat\xc3\xa9gorie\0Caf\xc3\xa9") },
    };

    // Written as raw bytes so the inner NULs stay.
    for (const auto& [name, bytes] : saves)
        writeRaw ("preset_save", name, bytes);
}

void crashReports()
{
    // The report goes to a file in the system temp folder, which is deleted as soon as it has been
    // read.
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("varo-fuzz-seeds-report.json");
    Varo::CrashReporter::Settings settings;
    settings.reportFile = temp;
    settings.installSignalHandlers = false;

    Varo::CrashReporter reporter (settings);
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    reporter.setHostName ("VST3");
    reporter.addBreadcrumb ("Preset loaded: Resonator");
    // A breadcrumb with CR LF, quotes and non-ASCII UTF-8, so the report must escape them.
    reporter.addBreadcrumb (juce::String::fromUTF8 ("Preset loaded: line\r\nbreak \"quoted\" \xc3\xa9"));
    // A crash report with an exception type and a two-frame stack text.
    reporter.writeCrashReport ("ACCESS_VIOLATION", "7f12a4c01234 Varo::EqEngine::processBands(float*, int)\n7f12a4c05678 <unknown>\n");

    // The seed is the file exactly as the reporter wrote it.
    juce::MemoryBlock written;
    temp.loadFileAsData (written);
    temp.deleteFile();
    write ("crash_report", "crash", written.getData(), written.getSize());

    // createJsErrorReport returns the report as text, which becomes the seed directly, without a
    // file.
    write ("crash_report", "script-error",
           reporter.createJsErrorReport ("TypeError: x is undefined", "at render (index.html:12:5)", "Mozilla/5.0", 1767225600000));
    // A byte-order mark before a short JSON text; the crash report target strips such a mark
    // before reading the text.
    writeRaw ("crash_report", "bom", withNuls ("\xef\xbb\xbf{\"exceptionType\": \"JS_ERROR\"}"));
}

void environments()
{
    // Each seed gives XDG_CONFIG_HOME, HOME and VARO_CRASH_REPORT_URL in that order, split at NUL
    // as the environment target reads them. "home-only" starts with a NUL, so XDG_CONFIG_HOME is
    // set to an empty value rather than unset, and HOME is /root.
    const std::pair<const char*, std::string> values[] = {
        { "usual", withNuls ("/home/user/.config\0/home/user\0https://reports.example.com/") },
        { "home-only", withNuls ("\0/root\0http://127.0.0.1:8080") },
        { "relative", withNuls ("config\0home\0http://example.com") },
        { "root", withNuls ("/\0//\0https://") },
        { "dots", withNuls ("/home/./x\0/home/../root\0https://x?y") },
    };

    for (const auto& [name, bytes] : values)
        writeRaw ("environment", name, bytes);
}

// Writes the natives target's seeds as encoded ops, then checks that the call- seeds between them
// reach every native function.
void nativeSequences()
{
    using namespace VaroFuzz::NativeCalls::Write;
    using Seq = std::initializer_list<Bytes>;

    // Names of the natives seen in any op, filled by seed and compared with the full list after
    // the call- seeds.
    std::set<std::string> called;

    auto seed = [&called] (const char* name, Seq ops)
    {
        Bytes bytes;

        for (const auto& op : ops)
        {
            bytes += op;

            // An op whose first byte is below firstProcessOp is counted as a call, that byte being
            // the native's index in nativeFunctions; other ops are not counted.
            if (! op.empty() && (uint8_t) op[0] < VaroFuzz::NativeCalls::firstProcessOp)
                called.insert (Varo::nativeFunctions()[(size_t) (uint8_t) op[0]].name);
        }

        writeRaw ("natives", name, bytes);
    };

    // A fresh processor's first modulator gets the id 1.
    const auto one = integer (1);
    // Three points at times 0, 0.4 and 1.0; removeMSEGPoint and updateMSEGPoint below address
    // index 1, the middle one.
    const auto mseg = array ({ object ({ { "time", number (0.0) }, { "value", number (0.2) }, { "curveType", integer (0) }, { "curveTension", number (0.0) } }),
                               object ({ { "time", number (0.4) }, { "value", number (1.0) }, { "curveType", integer (1) }, { "curveTension", number (0.5) } }),
                               object ({ { "time", number (1.0) }, { "value", number (0.0) }, { "curveType", integer (2) }, { "curveTension", number (-0.7) } }) });

    // Every native once with valid arguments, after what it needs.
    seed ("call-sayHello", { call ("sayHello", { text ("Page") }) });
    seed ("call-getPresetNames", { call ("getPresetNames") });
    seed ("call-getCurrentPresetName", { call ("getCurrentPresetName") });
    seed ("call-getCurrentPresetData", { call ("getCurrentPresetData") });
    seed ("call-loadPreset", { call ("loadPreset", { factoryPreset (17) }), process (2), call ("getCurrentPresetData") });
    seed ("call-getBackendLogs", { call ("addModulator"), call ("getBackendLogs") });
    seed ("call-getModulationSidebarCollapsed", { call ("getModulationSidebarCollapsed") });
    seed ("call-setModulationSidebarCollapsed", { call ("setModulationSidebarCollapsed", { boolean (false) }) });
    seed ("call-rescanPresets", { call ("rescanPresets") });
    seed ("call-openUrlInBrowser", { call ("openUrlInBrowser", { text ("https://example.org/manual?page=2#eq") }) });
    seed ("call-revealUserPresetsFolder", { call ("revealUserPresetsFolder") });
    // undo needs a change to undo, so a preset load comes first; the redo seed likewise undoes
    // before it redoes.
    seed ("call-undo", { call ("loadPreset", { factoryPreset (3) }), call ("undo"), process (1) });
    seed ("call-redo", { call ("loadPreset", { factoryPreset (3) }), call ("undo"), call ("redo"), process (1) });
    seed ("call-getUndoRedoState", { call ("loadPreset", { factoryPreset (40) }), call ("getUndoRedoState") });
    seed ("call-getModulators", { call ("addModulator"), call ("addEnvelopeFollower"), call ("addStepSequencer"), call ("addMSEG"),
                                  call ("getModulators") });

    seed ("call-addModulator", { call ("addModulator") });
    // Every call that addresses a modulator first adds one, so the id in one exists.
    seed ("call-removeModulator", { call ("addModulator"), call ("removeModulator", { one }) });
    seed ("call-setModulatorConfig", { call ("addModulator"),
                                       call ("setModulatorConfig", { one, number (2.5), integer (1), integer (3), integer (2), boolean (true),
                                                                     number (0.25), integer (2), boolean (true) }),
                                       call ("addModulatorTarget", { one, text ("morph"), number (0.8) }), process (4) });
    seed ("call-addModulatorTarget", { call ("addModulator"), call ("addModulatorTarget", { one, text ("morph"), number (0.5) }), process (2) });
    seed ("call-removeModulatorTarget", { call ("addModulator"), call ("addModulatorTarget", { one, text ("gain") }),
                                          call ("removeModulatorTarget", { one, text ("gain") }) });
    seed ("call-setModulatorTargetDepth", { call ("addModulator"), call ("addModulatorTarget", { one, text ("q") }),
                                            call ("setModulatorTargetDepth", { one, text ("q"), number (-0.3) }), process (2) });
    seed ("call-getModulatorLfoValue", { call ("addModulator"), process (1), call ("getModulatorLfoValue", { one }) });
    seed ("call-hasModulatorsFor", { call ("addModulator"), call ("addModulatorTarget", { one, text ("drive") }),
                                     call ("hasModulatorsFor", { text ("drive") }) });
    seed ("call-getModulationOffsets", { call ("addModulator"), call ("addModulatorTarget", { one, text ("morph") }), process (2),
                                         call ("getModulationOffsets") });

    seed ("call-addEnvelopeFollower", { call ("addEnvelopeFollower") });
    seed ("call-removeEnvelopeFollower", { call ("addEnvelopeFollower"), call ("removeEnvelopeFollower", { one }) });
    seed ("call-setEnvelopeFollowerConfig", { call ("addEnvelopeFollower"),
                                              call ("setEnvelopeFollowerConfig", { one, number (5.0), number (120.0), number (1.5), integer (1), boolean (true),
                                                                                   integer (1), boolean (true), integer (1), number (2500.0) }),
                                              call ("addEnvelopeFollowerTarget", { one, text ("gain"), number (0.8) }), process (4) });
    seed ("call-addEnvelopeFollowerTarget", { call ("addEnvelopeFollower"), call ("addEnvelopeFollowerTarget", { one, text ("morph"), number (0.6) }),
                                              process (2) });
    seed ("call-removeEnvelopeFollowerTarget", { call ("addEnvelopeFollower"), call ("addEnvelopeFollowerTarget", { one, text ("q"), number (0.5) }),
                                                 call ("removeEnvelopeFollowerTarget", { one, text ("q") }) });
    seed ("call-setEnvelopeFollowerTargetDepth", { call ("addEnvelopeFollower"), call ("addEnvelopeFollowerTarget", { one, text ("q"), number (0.5) }),
                                                   call ("setEnvelopeFollowerTargetDepth", { one, text ("q"), number (1.0) }), process (2) });
    seed ("call-getEnvelopeFollowerValue", { call ("addEnvelopeFollower"), process (2), call ("getEnvelopeFollowerValue", { one }) });
    seed ("call-getSidechainStatus", { call ("getSidechainStatus") });

    seed ("call-addStepSequencer", { call ("addStepSequencer") });
    seed ("call-removeStepSequencer", { call ("addStepSequencer"), call ("removeStepSequencer", { one }) });
    seed ("call-setStepSequencerConfig", { call ("addStepSequencer"),
                                           call ("setStepSequencerConfig", { one, integer (4), number (0.3), integer (2), boolean (false), boolean (true) }),
                                           call ("addStepSequencerTarget", { one, text ("morph"), number (1.0) }), process (4) });
    seed ("call-setStepSequencerStepValue", { call ("addStepSequencer"), call ("setStepSequencerStepValue", { one, integer (2), number (0.75) }) });
    seed ("call-getStepSequencerStepValue", { call ("addStepSequencer"), call ("setStepSequencerStepValue", { one, integer (2), number (0.75) }),
                                              call ("getStepSequencerStepValue", { one, integer (2) }) });
    seed ("call-addStepSequencerTarget", { call ("addStepSequencer"), call ("addStepSequencerTarget", { one, text ("gain"), number (0.4) }), process (2) });
    seed ("call-removeStepSequencerTarget", { call ("addStepSequencer"), call ("addStepSequencerTarget", { one, text ("gain"), number (0.4) }),
                                              call ("removeStepSequencerTarget", { one, text ("gain") }) });
    seed ("call-setStepSequencerTargetDepth", { call ("addStepSequencer"), call ("addStepSequencerTarget", { one, text ("gain"), number (0.4) }),
                                                call ("setStepSequencerTargetDepth", { one, text ("gain"), number (-1.0) }), process (2) });
    seed ("call-getStepSequencerValue", { call ("addStepSequencer"), process (2), call ("getStepSequencerValue", { one }) });

    seed ("call-addMSEG", { call ("addMSEG") });
    seed ("call-removeMSEG", { call ("addMSEG"), call ("removeMSEG", { one }) });
    seed ("call-setMSEGConfig", { call ("addMSEG"),
                                  call ("setMSEGConfig", { one, number (750.0), integer (5), boolean (false), boolean (false), integer (1), boolean (true) }),
                                  call ("addMSEGTarget", { one, text ("q"), number (0.6) }), process (4) });
    seed ("call-setMSEGPoints", { call ("addMSEG"), call ("setMSEGPoints", { one, mseg }), process (2) });
    seed ("call-addMSEGPoint", { call ("addMSEG"), call ("addMSEGPoint", { one, number (0.5), number (0.4), integer (1), number (0.2) }) });
    seed ("call-removeMSEGPoint", { call ("addMSEG"), call ("setMSEGPoints", { one, mseg }), call ("removeMSEGPoint", { one, integer (1) }) });
    seed ("call-updateMSEGPoint", { call ("addMSEG"), call ("setMSEGPoints", { one, mseg }),
                                    call ("updateMSEGPoint", { one, integer (1), number (0.3), number (0.9), integer (2), number (-0.5) }) });
    seed ("call-addMSEGTarget", { call ("addMSEG"), call ("addMSEGTarget", { one, text ("drive"), number (0.2) }), process (2) });
    seed ("call-removeMSEGTarget", { call ("addMSEG"), call ("addMSEGTarget", { one, text ("drive"), number (0.2) }),
                                     call ("removeMSEGTarget", { one, text ("drive") }) });
    seed ("call-setMSEGTargetDepth", { call ("addMSEG"), call ("addMSEGTarget", { one, text ("drive"), number (0.2) }),
                                       call ("setMSEGTargetDepth", { one, text ("drive"), number (0.9) }), process (2) });
    seed ("call-getMSEGValue", { call ("addMSEG"), process (2), call ("getMSEGValue", { one }) });

    seed ("call-reportJsError", { call ("reportJsError", { object ({ { "message", text ("TypeError: x is undefined") }, { "source", text ("index.html") },
                                                                     { "line", integer (12) }, { "column", integer (5) },
                                                                     { "stack", text ("at render (index.html:12:5)") }, { "userAgent", text ("Mozilla/5.0") } }) }) });

    seed ("call-createNewPreset", { call ("createNewPreset", { text ("My Preset"), integer (4) }) });
    seed ("call-getWorkingPreset", { call ("createNewPreset", { text ("My Preset"), integer (3) }), call ("getWorkingPreset") });
    // Edits need a working preset in edit mode, so creation and enterEditMode come first.
    seed ("call-updateEQPoint", { call ("createNewPreset", { text ("My Preset"), integer (4) }), call ("enterEditMode"),
                                  call ("updateEQPoint", { integer (0), integer (1), number (440.0), number (2.0), number (6.0), number (0.5), text ("tube") }),
                                  process (2) });
    seed ("call-addState", { call ("createNewPreset", { text ("My Preset"), integer (4) }), call ("enterEditMode"), process (1), call ("addState") });
    seed ("call-removeState", { call ("createNewPreset", { text ("My Preset"), integer (4) }), call ("addState"), call ("removeState", { integer (0) }) });
    seed ("call-reorderState", { call ("createNewPreset", { text ("My Preset"), integer (4) }), call ("addState"), call ("reorderState", { integer (0), integer (2) }) });
    seed ("call-saveUserPreset", { call ("createNewPreset", { text ("My Preset"), integer (4) }), call ("saveUserPreset", { text ("User") }) });
    seed ("call-getUserPresetsPath", { call ("getUserPresetsPath") });
    seed ("call-getEditModeStatus", { call ("createNewPreset", { text ("My Preset"), integer (2) }), call ("enterEditMode"), call ("getEditModeStatus") });
    seed ("call-enterEditMode", { call ("enterEditMode", { factoryPreset (60) }), process (2) });
    seed ("call-exitEditMode", { call ("enterEditMode", { factoryPreset (60) }), process (1), call ("exitEditMode"), process (1) });
    seed ("call-renameWorkingPreset", { call ("createNewPreset", { text ("My Preset"), integer (2) }), call ("renameWorkingPreset", { text ("Renamed") }) });
    seed ("call-setEditStateIndex", { call ("enterEditMode", { factoryPreset (8) }), call ("setEditStateIndex", { integer (1) }) });
    seed ("call-setEditMorphPreview", { call ("enterEditMode", { factoryPreset (8) }), call ("setEditMorphPreview", { boolean (true) }), process (1),
                                        call ("setEditMorphPreview", { boolean (false) }), process (1) });

    // Ours, beyond the Parts': the fuzz world's user preset "Keep" lies in "User".
    seed ("call-getUserPresets", { call ("getUserPresets") });
    seed ("call-renameUserPreset", { call ("renameUserPreset", { text ("Keep"), text ("User"), text ("Kept"), text ("Mine/Deeper") }),
                                     call ("getUserPresets"), call ("getPresetNames") });
    // The preset is loaded before it is deleted, so the deletion meets the current preset.
    seed ("call-deleteUserPreset", { call ("loadPreset", { text ("Keep") }), call ("deleteUserPreset", { text ("Keep"), text ("User") }),
                                     process (1), call ("getUserPresets") });
    seed ("call-undoModulatorRemoval", { call ("addModulator"), call ("addModulatorTarget", { one, text ("morph"), number (0.5) }),
                                         call ("removeModulator", { one }), call ("undoModulatorRemoval", { one }), process (2),
                                         call ("getModulators") });

    // If a native has no call- seed, the run stops with status 1 and prints both counts.
    if (called.size() != Varo::nativeFunctions().size())
    {
        std::fprintf (stderr, "the native seeds call %d of %d natives\n", (int) called.size(), (int) Varo::nativeFunctions().size());
        std::exit (1);
    }

    // Sessions as the page runs them.
    seed ("session-edit-new", {
        call ("createNewPreset", { text ("My Preset"), integer (4) }), call ("enterEditMode"),
        call ("updateEQPoint", { integer (0), integer (0), number (80.0), number (0.7), number (-6.0) }),
        call ("updateEQPoint", { integer (1), integer (3), number (9000.0), number (4.0), number (9.0), number (1.5), text ("hardclip") }),
        process (2), call ("addState"), call ("setEditStateIndex", { integer (2) }), call ("setEditMorphPreview", { boolean (true) }), process (2),
        call ("setEditMorphPreview", { boolean (false) }), call ("reorderState", { integer (2), integer (0) }),
        call ("renameWorkingPreset", { text ("Session") }), call ("saveUserPreset", { text ("Drums/Kicks") }), call ("getPresetNames"),
        call ("exitEditMode"), tick(), process (2), call ("loadPreset", { text ("Session") }), process (2) });
    // Loads and edits the same factory preset, saves it with no category argument, then leaves
    // edit mode and undoes.
    seed ("session-edit-factory", {
        call ("loadPreset", { factoryPreset (30) }), call ("enterEditMode", { factoryPreset (30) }),
        call ("updateEQPoint", { integer (0), integer (0), number (120.0), number (1.0), number (4.0) }), process (2),
        call ("saveUserPreset"), call ("getCurrentPresetName"), call ("rescanPresets"), call ("exitEditMode"), process (2),
        call ("undo"), process (1) });
    // Opens the sandbox's user preset by name in edit mode and saves it under a new name in
    // "User".
    seed ("session-rename-kept", {
        call ("enterEditMode", { text ("Keep") }), call ("renameWorkingPreset", { text ("Kept") }), call ("saveUserPreset", { text ("User") }),
        call ("rescanPresets"), call ("exitEditMode") });
    // Adds one modulator of each kind; the arguments 2, 3 and 4 address the follower, sequencer
    // and MSEG as the second, third and fourth added.
    seed ("session-modulated", {
        call ("addModulator"), call ("setModulatorConfig", { one, number (8.0), integer (0), integer (3), integer (1), boolean (false), number (0.0), integer (1), boolean (true) }),
        call ("addModulatorTarget", { one, text ("morph"), number (1.0) }), call ("addEnvelopeFollower"),
        call ("addEnvelopeFollowerTarget", { integer (2), text ("gain"), number (0.9) }), call ("addStepSequencer"),
        call ("addStepSequencerTarget", { integer (3), text ("q"), number (-1.0) }), call ("addMSEG"), call ("setMSEGPoints", { integer (4), mseg }),
        call ("addMSEGTarget", { integer (4), text ("drive"), number (1.0) }), process (8), tick(), call ("getModulationOffsets"),
        call ("getModulators"), call ("createNewPreset", { text ("Modulated"), integer (2) }), call ("saveUserPreset") });
    // Passes texts with parent-folder pieces, a home sign, a drive path and odd words to the save,
    // rename, reveal and open calls, then saves once normally.
    seed ("session-escapes", {
        call ("createNewPreset", { text ("x"), integer (2) }), call ("saveUserPreset", { word ("User/../..") }),
        call ("saveUserPreset", { word ("@sandbox") }), call ("saveUserPreset", { textOf ({ pieceWord ("@home"), pieceText ("/x") }) }),
        call ("saveUserPreset", { word ("~") }), call ("saveUserPreset", { word ("C:\\") }),
        call ("renameWorkingPreset", { textOf ({ pieceText ("../"), pieceWord ("@sandbox"), pieceText ("/outside") }) }),
        call ("saveUserPreset", { text ("User") }), call ("revealUserPresetsFolder"), call ("openUrlInBrowser", { word ("@presets") }),
        call ("openUrlInBrowser", { word ("file:///etc/passwd") }), call ("openUrlInBrowser", { word ("-https://example.org") }) });
    // Renames onto an existing name first without and then with a trailing true, uses a name with
    // surrounding spaces, deletes, recreates and ends with a rename whose folder climbs out.
    seed ("session-manage-user-presets", {
        call ("createNewPreset", { text ("Other"), integer (2) }), call ("saveUserPreset", { text ("User") }), call ("exitEditMode"),
        call ("loadPreset", { text ("Keep") }), call ("renameUserPreset", { text ("Keep"), text ("User"), text ("Other"), text ("User") }),
        call ("renameUserPreset", { text ("Keep"), text ("User"), text ("Other"), text ("User"), boolean (true) }), process (1),
        call ("undo"), call ("redo"), call ("renameUserPreset", { text ("Other"), text ("User"), text ("  Keep  "), text ("Moved") }),
        call ("deleteUserPreset", { text ("Keep"), text ("Moved") }), call ("createNewPreset", { text ("Keep"), integer (2) }),
        call ("saveUserPreset", { text ("Moved") }), call ("exitEditMode"), call ("deleteUserPreset", { text ("Keep"), text ("Moved") }),
        call ("renameUserPreset", { word ("Keep"), word ("User"), textOf ({ pieceText ("../"), pieceWord ("@sandbox") }), word ("User/../..") }),
        call ("getUserPresets") });
    // Long texts built from repeated pieces as preset name, category, greeting and target id.
    seed ("session-long-texts", {
        call ("createNewPreset", { textOf ({ pieceText ("Long"), pieceRepeat (10) }), integer (16) }),
        call ("saveUserPreset", { textOf ({ pieceText ("A/"), pieceRepeat (8) }) }),
        call ("sayHello", { textOf ({ pieceWord ("@surrogate-high"), pieceText ("x"), pieceRepeat (12) }) }),
        call ("addModulator"), call ("addModulatorTarget", { one, textOf ({ pieceText ("morph"), pieceRepeat (14) }) }) });
}
} // namespace

int main (int argc, char** argv)
{
    // Exactly one argument, the corpus folder; anything else exits with status 2.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: varo_fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }

    // A relative argument is resolved from the current working directory.
    corpus = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // Nothing here may touch the user's own folders or send a report.
    const auto sandbox = juce::File::createTempFile ("varo-seeds");
    sandbox.createDirectory();
    // Set before JUCE starts or any Varo code runs, so every folder lookup sees the sandbox and
    // crash uploads have an empty address.
    setenv ("XDG_CONFIG_HOME", sandbox.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", sandbox.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    setenv ("VARO_CRASH_REPORT_URL", "", 1);

    {
        // JUCE is shut down at the end of this block, before the sandbox is removed.
        juce::ScopedJuceInitialiser_GUI juce;
        savedStates();
        modulationStates();
        presets();
        presetSaves();
        crashReports();
        environments();
        nativeSequences();
    }

    sandbox.deleteRecursively();
    std::printf ("seeds written to %s\n", corpus.getFullPathName().toRawUTF8());
    return 0;
}
