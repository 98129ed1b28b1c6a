// The editor in the real web view: the shipped page, the bridge both ways, the relays and the
// navigation filter. Every wait polls with a time limit.
#include "WebViewHarness.h"

#include "editor/LoadFailureAdvice.h"
#include "plugin/VaroConstants.h"

#include <gtest/gtest.h>

using namespace VaroTest;

namespace
{
// Recorders the test adds to the page: a native-call helper over the framework's low-level
// protocol, and a log of every event the plug-in sends.
const char* const probeScript = R"(
(() => {
  const backend = window.__JUCE__.backend;
  window.__probe = { events: {}, answers: {} };
  for (const id of ["backendLog", "interpolatedState", "presetChanged", "modulatorsChanged",
                    "spectrumData", "limiterActive", "bypassActive"])
    backend.addEventListener(id, (payload) => {
      (window.__probe.events[id] = window.__probe.events[id] || []).push(payload);
    });
  let next = 900000;
  window.__call = (key, name, params) => {
    const id = next++;
    backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
      if (promiseId === id) window.__probe.answers[key] = result === undefined ? null : result;
    });
    backend.emitEvent("__juce__invoke", { name, params, resultId: id });
  };
  return true;
})()
)";

// Each test gets a new fixture, so a new harness, page and call counter. The probe only records
// events sent after its listeners are added, so anything published before SetUp ends is not in
// window.__probe.
class EditorPage : public ::testing::Test
{
protected:
    // The processor runs 40 blocks before the editor opens. A fatal assertion here skips the test
    // body, so no test runs against a missing editor or an unloaded page.
    void SetUp() override
    {
        harness.process (40);
        harness.openEditor();
        ASSERT_NE (harness.editor(), nullptr);
        ASSERT_TRUE (harness.waitForPage()) << "the page did not load";
        // The probe script ends by returning true. Reading back exactly true shows it ran to the
        // end, so window.__JUCE__.backend existed and the recorders are in place.
        ASSERT_EQ (harness.evaluate (probeScript), juce::var (true));
    }

    // The whole recorder is stringified in the page and parsed here, so nested events arrive as
    // one var tree.
    juce::var probe() { return harness.evaluateJson ("JSON.stringify(window.__probe)"); }

    /** Calls a native through the page and waits for its answer. */
    juce::var callNative (const juce::String& name, const juce::String& paramsJson)
    {
        // The key joins the name with a counter that never repeats within a test. For example, the
        // two undo calls become "undo1" and "undo2", so the second wait cannot be satisfied by the
        // first answer.
        const auto key = name + juce::String (++calls);
        // window.__call returns nothing, so the script ends in true to give the evaluation a plain
        // result, which is ignored here.
        harness.evaluate ("window.__call(" + key.quoted() + ", " + name.quoted() + ", " + paramsJson + "); true");
        // The probe checks for the key, not a truthy value, because an answer can be null (the
        // probe stores undefined as null) or false and still count as arrived.
        const auto condition = "window.__probe.answers.hasOwnProperty(" + key.quoted() + ")";
        // If the answer never comes, the test gets the string "no answer", so any comparison
        // against it fails with a readable value.
        if (! harness.waitForPageCondition (condition))
            return "no answer";
        // The answer is fetched separately as JSON, so objects and arrays come back as vars that
        // tests can index.
        return harness.evaluateJson ("JSON.stringify(window.__probe.answers[" + key.quoted() + "])");
    }

    // The harness is built with the fixture and destroyed with it, closing whatever the test
    // opened.
    EditorHarness harness;
    int calls = 0;
};

TEST_F (EditorPage, ShowsTheShippedPageWithItsInitialisationDataAndRelays)
{
    // The page must be served from the resource provider's root, with no path after it.
    EXPECT_EQ (harness.evaluate ("location.href").toString(), juce::WebBrowserComponent::getResourceProviderRoot());
    EXPECT_EQ (harness.evaluate ("document.title").toString(), "Varo Pro");
    EXPECT_EQ (harness.evaluate ("!!document.querySelector('canvas#response') && !!document.querySelector('#morph')"), juce::var (true));

    const auto init = harness.evaluateJson ("JSON.stringify(window.__JUCE__.initialisationData)");
    EXPECT_EQ (init["pluginVersion"][0].toString(), "0.2.0");
    EXPECT_EQ (init["isDebug"][0].toString(), "false");
    EXPECT_TRUE (init["isDebug"][0].isString());
    EXPECT_EQ (init["companyName"][0].toString(), "Halden Studios");
    // This pins the number of natives the editor registers, so adding or removing one means
    // updating the count.
    EXPECT_EQ (init["__juce__functions"].size(), 71);

    juce::StringArray sliders, toggles;
    for (const auto& s : *init["__juce__sliders"].getArray()) sliders.add (s.toString());
    for (const auto& t : *init["__juce__toggles"].getArray()) toggles.add (t.toString());
    EXPECT_EQ (sliders, juce::StringArray ({ "morphSlider", "gainScaleSlider", "qScaleSlider", "driveScaleSlider",
                                             "inputGainSlider", "outputGainSlider", "mixSlider", "oversamplingFactor",
                                             "highpassFreqSlider", "lowpassFreqSlider", "highpassSlopeSlider",
                                             "lowpassSlopeSlider", "scaleKeySlider", "scaleTypeSlider" }));
    // The oversampling relay is the one slider without the "Slider" suffix; this checks that no
    // second relay exists under the suffixed name.
    EXPECT_FALSE (sliders.contains ("oversamplingFactorSlider"));
    EXPECT_EQ (toggles, juce::StringArray ({ "bypassToggle", "deltaToggle", "highpassEnabledToggle", "lowpassEnabledToggle" }));

    // The page shows the selected preset and the lines logged before it opened (none was lost).
    EXPECT_TRUE (harness.waitForPageCondition ("document.querySelector('select.preset').value === 'Basic 4-Band Morph'"));
    EXPECT_TRUE (harness.waitForPageCondition (
        "[...document.querySelectorAll('.log .lines div')].some(d => d.textContent === 'Loaded default preset: Basic 4-Band Morph')"));
    EXPECT_TRUE (harness.waitForPageCondition ("window.varo.store.get('bands').length === 4"));

    // The crash reporter names the plug-in format (none for a processor made directly), and the
    // web view keeps no data folder of its own in the user's folder on Linux.
    EXPECT_EQ (Varo::CrashReporter::getInstance().getHostName(), "Undefined");
    const auto userFolder = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    EXPECT_FALSE (userFolder.getChildFile ("Halden Studios/Varo Pro/WebView2").exists());
}

// Four fetches run at once. The wait needs all four keys, so the missing file records either its
// status or "failed", and the count reaches four either way.
TEST_F (EditorPage, FetchesResourcesAndCallsNatives)
{
    harness.evaluate (R"(
      window.__fetched = {};
      fetch("spectrumData.json").then(r => r.json()).then(j => window.__fetched.spectrum = j);
      fetch("data.txt").then(r => r.text()).then(t => window.__fetched.data = t);
      fetch("nope.js").then(r => window.__fetched.missing = r.status).catch(() => window.__fetched.missing = "failed");
      fetch("juce/index.js").then(r => window.__fetched.module = r.headers.get("Content-Type"));
      true)");
    ASSERT_TRUE (harness.waitForPageCondition ("Object.keys(window.__fetched).length === 4"));
    const auto fetched = harness.evaluateJson ("JSON.stringify(window.__fetched)");
    EXPECT_EQ (fetched["spectrum"]["input"].size(), 64);
    EXPECT_EQ (fetched["spectrum"]["output"].size(), 64);
    EXPECT_EQ (fetched["data"].toString(), "testdata");
    // The status is stored as the number 404 and read here as text.
    EXPECT_EQ (fetched["missing"].toString(), "404");
    // Browsers load a module script only when it is served with a JavaScript content type.
    EXPECT_EQ (fetched["module"].toString(), "text/javascript");

    EXPECT_EQ (callNative ("sayHello", "[\"page\"]").toString(), "Hello page");
    // A call without a name still answers, with the error as a JSON string rather than a failed
    // promise.
    EXPECT_EQ (callNative ("loadPreset", "[]").toString(), "{\"error\": \"No preset name provided\"}");
    EXPECT_EQ (callNative ("getPresetNames", "[]").size(), 121);
    const auto undoState = callNative ("getUndoRedoState", "[]");
    EXPECT_TRUE (undoState.hasProperty ("canUndo"));
    EXPECT_TRUE (undoState.hasProperty ("canRedo"));
}

TEST_F (EditorPage, EveryEventReachesThePage)
{
    harness.processor().addBackendLog ("line from the test");
    harness.processor().loadPresetByName ("Basic 4-Band Morph");
    // The flag fields and the bypass are set directly. The page sees them only once the editor
    // sends them, so every check below waits instead of reading at once.
    harness.processor().modulatorsChanged = true;
    harness.processor().parameterSet.bypass->setValueNotifyingHost (1.0f);
    harness.processor().limiterActive = true;

    // The "|| []" lets the condition read false, not throw, while an id has no events yet.
    const auto seen = [this] (const char* id) { return "(window.__probe.events['" + juce::String (id) + "'] || []).length > 0"; };
    ASSERT_TRUE (harness.waitForPageCondition ("window.__probe.events.backendLog && window.__probe.events.backendLog.includes('line from the test')"));
    for (auto* id : { "interpolatedState", "presetChanged", "modulatorsChanged", "spectrumData" })
        EXPECT_TRUE (harness.waitForPageCondition (seen (id))) << id;
    EXPECT_TRUE (harness.waitForPageCondition ("window.__probe.events.bypassActive.includes(true)"));
    EXPECT_TRUE (harness.waitForPageCondition ("window.__probe.events.limiterActive.includes(true)"));

    const auto events = probe()["events"];
    const auto bands = events["interpolatedState"][0];
    ASSERT_EQ (bands.size(), 4);
    EXPECT_TRUE (bands[0]["satType"].isString());
    EXPECT_GT ((double) bands[0]["freq"], 0.0);
    const auto preset = events["presetChanged"][0];
    EXPECT_EQ (preset["name"].toString(), "Basic 4-Band Morph");
    // The preset payload carries the whole preset as JSON text inside the event, so it is parsed a
    // second time.
    EXPECT_EQ (juce::JSON::parse (preset["data"].toString())["preset"]["name"].toString(), "Basic 4-Band Morph");
    EXPECT_EQ (events["modulatorsChanged"][0], juce::var (true));
    EXPECT_EQ (events["spectrumData"][0]["input"].size(), 64);
    EXPECT_EQ (events["spectrumData"][0]["output"].size(), 64);

    // The page shows the bypass it was told about.
    EXPECT_TRUE (harness.waitForPageCondition ("document.querySelector('button.bypass').classList.contains('on')"));
    harness.processor().parameterSet.bypass->setValueNotifyingHost (0.0f);
}

// The events are cleared after the throwing listener is added, so every count below comes from
// dispatches where it threw. Three or more bypass and limiter events show that later events kept
// flowing over several rounds, not just once.
TEST_F (EditorPage, AListenerThatThrowsDoesNotStopTheEventsAfterIt)
{
    // Spectra come before the limiter and the bypass in every tick.
    harness.evaluate (R"(
      window.__JUCE__.backend.addEventListener("spectrumData", () => { throw new Error("listener failure"); });
      window.__probe.events = {};
      true)");
    EXPECT_TRUE (harness.waitForPageCondition ("(window.__probe.events.limiterActive || []).length >= 3"));
    EXPECT_TRUE (harness.waitForPageCondition ("(window.__probe.events.bypassActive || []).length >= 3"));
    EXPECT_TRUE (harness.waitForPageCondition ("(window.__probe.events.spectrumData || []).length >= 3"));
}

TEST_F (EditorPage, MovingMorphAndBypassChangesTheParametersWithUndoSteps)
{
    auto& processor = harness.processor();
    // With no history at the start, the counts of one and then two undo steps below are exact.
    ASSERT_FALSE (processor.undoManager.canUndo());
    ASSERT_EQ (juce::roundToInt (processor.parameterSet.morph->get()), 0);

    // The page's own morph relay, as its slider drives it: one gesture.
    harness.evaluate (R"(
      (() => { const s = window.varo.bridge.sliderRelay("morphSlider");
               s.sliderDragStarted(); s.setNormalisedValue(64 / 127); s.sliderDragEnded(); return true; })())");
    // The drag start and end around the value make one gesture, so a single undo step is expected.
    // The test expects 64/127 normalised to read back as a morph of 64.
    ASSERT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor.parameterSet.morph->get()) == 64; }, 10000));
    EXPECT_TRUE (pumpUntil ([&] { return processor.undoManager.getUndoDescriptions().size() == 1; }, 5000))
        << "no undo step for the morph";

    // The band list follows the morph to the page.
    EXPECT_TRUE (harness.waitForPageCondition ("window.__probe.events.interpolatedState && window.__probe.events.interpolatedState.length > 0"));

    // The bypass button of the page.
    harness.evaluate ("document.querySelector('button.bypass').click(); true");
    ASSERT_TRUE (pumpUntil ([&] { return Varo::isOn (*processor.parameterSet.bypass); }, 10000));
    EXPECT_TRUE (harness.waitForPageCondition ("window.__probe.events.bypassActive.includes(true)"));

    // The parameter state records the change in the undo history a moment later.
    EXPECT_TRUE (pumpUntil ([&] { return processor.undoManager.getUndoDescriptions().size() == 2; }, 5000))
        << "no undo step for the bypass";

    // Undo through the page takes the bypass back, then the morph.
    EXPECT_EQ (callNative ("undo", "[]"), juce::var (true));
    // Undo takes back the most recent step first: the bypass goes off while the morph still reads
    // 64, and only the second undo returns it to 0.
    EXPECT_TRUE (pumpUntil ([&] { return ! Varo::isOn (*processor.parameterSet.bypass); }, 5000));
    EXPECT_EQ (juce::roundToInt (processor.parameterSet.morph->get()), 64);
    EXPECT_EQ (callNative ("undo", "[]"), juce::var (true));
    EXPECT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor.parameterSet.morph->get()) == 0; }, 5000));
}

TEST_F (EditorPage, ChoicesMoveTheirParameterByIndex)
{
    auto& processor = harness.processor();
    // Setting a select's value from script fires no event, so 'change' is dispatched by hand. The
    // option value "3" is the choice index the parameter must take.
    harness.evaluate (R"(
      (() => { const select = [...document.querySelectorAll('.group')].find(g => g.textContent.startsWith('QUALITY')).querySelector('select');
               select.value = "3"; select.dispatchEvent(new Event('change')); return true; })())");
    EXPECT_TRUE (pumpUntil ([&] { return processor.parameterSet.oversamplingFactor->getIndex() == 3; }, 10000));
}

TEST_F (EditorPage, StaysOnItsPageWhenAskedToNavigateAway)
{
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    auto& browser = harness.editor()->getBrowser();
    harness.evaluate ("window.__stayed = 42; true");

    for (const auto& target : { root + "other.html", root + "index.html", juce::String ("https://example.org/"),
                                juce::String ("about:blank") })
    {
        // The refusal count is taken before each target, so every one of the four navigations must
        // add its own refusal. This includes index.html under the same root and about:blank.
        const int refusedBefore = browser.refusedNavigations;
        harness.evaluate ("location.assign(" + target.quoted() + "); true");
        EXPECT_TRUE (pumpUntil ([&] { return browser.refusedNavigations > refusedBefore; }, 10000)) << target;
        // The marker set before navigating survives only if the document was never replaced.
        EXPECT_EQ (harness.evaluate ("window.__stayed"), juce::var (42)) << target;
        EXPECT_EQ (harness.evaluate ("location.href").toString(), root) << target;
    }
    EXPECT_TRUE (browser.pageLoaded);
}

TEST_F (EditorPage, ReportsTheParameterUnderTheMouse)
{
    // The display's pointer may rest over the new window and name a control of its own first, so
    // the page names none, then one.
    for (const int index : { -1, 3 })
    {
        // The low-level event is emitted directly, as the page does when the pointer enters or
        // leaves a control. Both -1 (none) and a real index must reach the editor.
        harness.evaluate ("window.__JUCE__.backend.emitEvent('__juce__controlParameterIndexChanged', " + juce::String (index) + "); true");
        EXPECT_TRUE (pumpUntil ([&] { return harness.editor()->getControlParameterIndex (*harness.editor()) == index; }, 5000)) << index;
    }
}

// Each opened editor gets a fresh page, so the second one must be sent the bands again and cannot
// rely on the first page's state.
TEST (EditorWindow, AReopenedEditorShowsTheCurrentBands)
{
    EditorHarness harness;
    harness.process (10);
    harness.openEditor();
    ASSERT_TRUE (harness.waitForPage());
    ASSERT_TRUE (harness.waitForPageCondition ("window.varo.store.get('bands').length === 4"));
    harness.closeEditor();

    harness.openEditor();
    ASSERT_TRUE (harness.waitForPage());
    EXPECT_TRUE (harness.waitForPageCondition ("window.varo.store.get('bands').length === 4"));
}

TEST (EditorWindow, OpensAtTheStoredSizeWithinItsLimits)
{
    EditorHarness harness;
    harness.processor().editorWidth = 1200;
    harness.processor().editorHeight = 200;
    harness.openEditor();
    ASSERT_NE (harness.editor(), nullptr);
    EXPECT_EQ (harness.editor()->getWidth(), 1200);
    // The stored height of 200 opens at 300, so the editor raises a smaller height to 300, and the
    // corrected value is written back to the processor.
    EXPECT_EQ (harness.editor()->getHeight(), 300);
    EXPECT_EQ (harness.editor()->getBrowser().getBounds(), juce::Rectangle<int> (0, 0, 1200, 300));
    EXPECT_EQ (harness.processor().editorHeight.load(), 300);

    // A resize writes both sizes back to the processor, and the browser keeps filling the whole
    // editor.
    harness.editor()->setSize (900, 700);
    EXPECT_EQ (harness.processor().editorWidth.load(), 900);
    EXPECT_EQ (harness.processor().editorHeight.load(), 700);
    EXPECT_EQ (harness.editor()->getBrowser().getBounds(), juce::Rectangle<int> (0, 0, 900, 700));
}

TEST (EditorWindow, ClosedBeforeTheLoadCheckShowsNoAdvice)
{
    const auto marker = Varo::dismissedAdviceMarker();
    ASSERT_TRUE (marker.has_value());
    // The marker is removed so that advice is not already dismissed. An ASSERT failure above
    // returns before anything is deleted.
    marker->deleteFile();

    {
        EditorHarness harness;
        harness.openEditor();
        harness.closeEditor();
        // After 3.5 seconds of pumping with the editor already closed, no top-level window may
        // remain, so no advice window was opened in that time.
        pump (3500);
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    }

    // The marker is created again after the inner block has destroyed the harness. The non-fatal
    // EXPECT above does not stop this line from running.
    marker->create();
}
} // namespace
