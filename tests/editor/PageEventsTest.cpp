/*
 * Tests the per-tick step that turns a processor's pending state into page events, and the scripts
 * that carry one event or a batch of them to the page. Each fixture test starts from a prepared
 * processor whose waiting events were drained once. It then raises flags or publishes bands, calls
 * sendPageEvents through tick, and reads the ids, their order and their payloads back from a
 * RecordingSink. The EventScript tests pass a payload through eventScript, read the script back
 * the way the page does, and compare the result with sameValue, which treats all numbers as one
 * kind. The batch test checks that EventScriptBatch puts each emitted event on a line of its own,
 * inside its own try and catch, and empties on take.
 */
#include "editor/PageEvents.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Keeps every emitted event in two arrays filled in step, so index i of ids and index i of
// payloads belong to the same event, and ids alone shows the order of a tick.
struct RecordingSink final : Varo::EventSink
{
    void emit (const juce::Identifier& id, const juce::var& payload) override
    {
        ids.add (id.toString());
        payloads.add (payload);
    }
    // Empties both arrays together, keeping them the same length; tests call it between ticks to
    // look at one tick alone.
    void clear() { ids.clear(); payloads.clear(); }
    // Gives the payload of the first event with that id. When the id was never emitted, indexOf
    // yields -1, and juce::Array's operator[] returns a default var for an index out of range, so
    // the lookup reads as void rather than failing.
    juce::var payloadOf (const juce::String& id) const { return payloads[ids.indexOf (id)]; }

    juce::StringArray ids;
    juce::Array<juce::var> payloads;
};

class PageEventsTest : public ::testing::Test
{
protected:
    // The processor is prepared as a host would prepare it before its first block. The flush that
    // follows sends and discards whatever construction left queued, so the ids a test sees come
    // from that test's own changes.
    PageEventsTest()
    {
        processor.prepareToPlay (48000.0, 512);
        flush();
    }

    // Pairs with the prepareToPlay in the constructor.
    ~PageEventsTest() override { processor.releaseResources(); }

    // Sends what is waiting, so a test starts from a quiet processor.
    void flush()
    {
        // Sent with the page loaded, since with false nothing is drained or cleared (see
        // NothingIsDrainedClearedOrSentBeforeThePageHasLoaded), and the queue would then survive
        // into the test.
        Varo::sendPageEvents (processor, sink, true);
        sink.clear();
    }

    // One timer tick of the editor; passing false stands for a page that has not finished loading.
    void tick (bool pageLoaded = true) { Varo::sendPageEvents (processor, sink, pageLoaded); }

    // Replaces the published band list under interpolatedBandsLock and raises
    // interpolatedStateChanged once the list is complete, still inside the lock, so the next tick
    // sends the whole list as "interpolatedState".
    void publishBands (std::initializer_list<Varo::EqPoint> bands)
    {
        const juce::SpinLock::ScopedLockType lock (processor.interpolatedBandsLock);
        // clearQuick empties the list but keeps its storage.
        processor.interpolatedBands.clearQuick();
        for (const auto& b : bands)
            processor.interpolatedBands.add (b);
        processor.interpolatedStateChanged = true;
    }

    Varo::VaroAudioProcessorWrapper processor;
    RecordingSink sink;
};

// With nothing raised, a tick still sends three events, in this fixed order. With no audio
// processed since prepareToPlay, each of the 64 input values and 64 output values is exactly -90.
TEST_F (PageEventsTest, AQuietTickSendsSpectraLimiterAndBypassInOrder)
{
    tick();
    EXPECT_EQ (sink.ids, juce::StringArray ({ "spectrumData", "limiterActive", "bypassActive" }));
    EXPECT_EQ ((bool) sink.payloadOf ("limiterActive"), false);
    EXPECT_EQ ((bool) sink.payloadOf ("bypassActive"), false);

    const auto spectra = sink.payloadOf ("spectrumData");
    ASSERT_EQ (spectra["input"].size(), 64);
    ASSERT_EQ (spectra["output"].size(), 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ ((double) spectra["input"][i], -90.0);
        EXPECT_EQ ((double) spectra["output"][i], -90.0);
    }
}

// Raises every one-shot source at once to pin the full order of a tick: queued logs first, one
// event each in the order they were added; then bands, preset and modulators; then the three
// events sent on every tick.
TEST_F (PageEventsTest, EveryEventOfATickInItsOrder)
{
    processor.addBackendLog ("one");
    processor.addBackendLog ("two");
    processor.addBackendLog ("three");
    // One band with five fields; BandsCarryTheirValuesAndSaturationNames shows their order as
    // frequency, q, gain, drive and a saturation code.
    publishBands ({ { 100.0f, 1.0f, 3.0f, 0.0f, 1 } });
    processor.presetChanged = true;
    processor.modulatorsChanged = true;

    tick();
    EXPECT_EQ (sink.ids, juce::StringArray ({ "backendLog", "backendLog", "backendLog", "interpolatedState", "presetChanged",
                                              "modulatorsChanged", "spectrumData", "limiterActive", "bypassActive" }));
    EXPECT_EQ (sink.payloads[0].toString(), "one");
    EXPECT_EQ (sink.payloads[1].toString(), "two");
    EXPECT_EQ (sink.payloads[2].toString(), "three");
    EXPECT_EQ ((bool) sink.payloadOf ("modulatorsChanged"), true);
    // Sending an event clears the flag that raised it, which is what keeps the next tick from
    // sending it again.
    EXPECT_FALSE (processor.interpolatedStateChanged.load());
    EXPECT_FALSE (processor.presetChanged.load());
    EXPECT_FALSE (processor.modulatorsChanged.load());

    sink.clear();
    tick();
    // With the logs drained and the flags cleared, the second tick sends only spectra, limiter and
    // bypass.
    EXPECT_EQ (sink.ids.size(), 3);
}

// A page that has not loaded gets nothing, and nothing pending is lost: across five ticks the
// flags stay raised and the queued log stays queued.
TEST_F (PageEventsTest, NothingIsDrainedClearedOrSentBeforeThePageHasLoaded)
{
    processor.addBackendLog ("waiting");
    publishBands ({ { 200.0f, 1.0f, 0.0f, 0.0f, 0 } });
    processor.presetChanged = true;
    processor.modulatorsChanged = true;

    for (int i = 0; i < 5; ++i)
        tick (false);

    EXPECT_TRUE (sink.ids.isEmpty());
    EXPECT_TRUE (processor.interpolatedStateChanged.load());
    EXPECT_TRUE (processor.presetChanged.load());
    EXPECT_TRUE (processor.modulatorsChanged.load());

    // The first tick after loading delivers everything that waited, with the log ahead of the
    // rest.
    tick (true);
    EXPECT_EQ (sink.ids.indexOf ("backendLog"), 0);
    EXPECT_EQ (sink.payloads[0].toString(), "waiting");
    EXPECT_TRUE (sink.ids.contains ("interpolatedState"));
    EXPECT_TRUE (sink.ids.contains ("presetChanged"));
    EXPECT_TRUE (sink.ids.contains ("modulatorsChanged"));
}

TEST_F (PageEventsTest, BandsCarryTheirValuesAndSaturationNames)
{
    // Each satType code is paired with the name the page should see: codes 0 to 4 have names of
    // their own, while 7 and -1 both read as "none".
    const std::pair<int, const char*> codes[] { { 0, "none" }, { 1, "tanh" }, { 2, "softclip" }, { 3, "hardclip" },
                                                { 4, "tube" }, { 7, "none" }, { -1, "none" } };
    {
        const juce::SpinLock::ScopedLockType lock (processor.interpolatedBandsLock);
        processor.interpolatedBands.clearQuick();
        for (const auto& [code, name] : codes)
            processor.interpolatedBands.add ({ 1000.0f + (float) code, 0.7f, -4.5f, 0.25f, code });
        processor.interpolatedStateChanged = true;
    }

    tick();
    const auto bands = sink.payloadOf ("interpolatedState");
    ASSERT_EQ (bands.size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        const auto& band = bands[i];
        // The page reads each band as an object whose property names come in a fixed order, so the
        // test pins that order as well as the count of five.
        const auto& props = band.getDynamicObject()->getProperties();
        ASSERT_EQ (props.size(), 5);
        EXPECT_EQ (props.getName (0).toString(), "freq");
        EXPECT_EQ (props.getName (1).toString(), "q");
        EXPECT_EQ (props.getName (2).toString(), "gain");
        EXPECT_EQ (props.getName (3).toString(), "drive");
        EXPECT_EQ (props.getName (4).toString(), "satType");
        EXPECT_EQ ((double) band["freq"], (double) (1000.0f + (float) codes[i].first));
        // q is compared with 0.7f widened to double, because 0.7 has no exact float form and the
        // band holds a float; -4.5 and 0.25 are exact in float, so they compare with plain
        // doubles.
        EXPECT_EQ ((double) band["q"], (double) 0.7f);
        EXPECT_EQ ((double) band["gain"], -4.5);
        EXPECT_EQ ((double) band["drive"], 0.25);
        // satType arrives as a name, not as the code the band holds.
        EXPECT_EQ (band["satType"].toString(), codes[i].second);
    }
}

// The test thread holds interpolatedBandsLock across two ticks. juce::SpinLock is not re-entrant,
// so the ticks must try the lock and move on, or this test would hang. While the list is busy the
// flag stays raised, and the first free tick sends the bands once.
TEST_F (PageEventsTest, ABusyBandListIsSentOnceOnTheFirstTickThatFindsItFree)
{
    publishBands ({ { 300.0f, 1.0f, 2.0f, 0.0f, 0 } });

    processor.interpolatedBandsLock.enter();
    tick();
    tick();
    processor.interpolatedBandsLock.exit();
    EXPECT_FALSE (sink.ids.contains ("interpolatedState"));
    // The skipped ticks left the flag raised.
    EXPECT_TRUE (processor.interpolatedStateChanged.load());

    tick();
    tick();
    int count = 0;
    for (auto& id : sink.ids)
        count += id == "interpolatedState" ? 1 : 0;
    // Two free ticks give one send, because the first of them clears the flag.
    EXPECT_EQ (count, 1);
}

// With spectrumLock held, only spectrumData is dropped; limiterActive and bypassActive still go
// out, in their usual order.
TEST_F (PageEventsTest, ABusySpectrumLockSkipsOnlyTheSpectra)
{
    processor.spectrumLock.enter();
    tick();
    processor.spectrumLock.exit();
    EXPECT_EQ (sink.ids, juce::StringArray ({ "limiterActive", "bypassActive" }));
}

TEST_F (PageEventsTest, LoadingAPresetSendsTheBandsBeforeThePreset)
{
    // Loading a listed preset is expected to raise both the band flag and the preset flag for the
    // next tick.
    processor.loadPresetByName ("Basic 4-Band Morph");
    tick();
    const auto bandsAt = sink.ids.indexOf ("interpolatedState");
    const auto presetAt = sink.ids.indexOf ("presetChanged");
    ASSERT_GE (bandsAt, 0);
    ASSERT_GE (presetAt, 0);
    // Within one tick, the bands must reach the page before the preset event.
    EXPECT_LT (bandsAt, presetAt);

    const auto preset = sink.payloadOf ("presetChanged");
    EXPECT_EQ (preset["name"].toString(), "Basic 4-Band Morph");
    // data is JSON text, not an object, so the page parses it itself; parsing it here must give
    // back the preset's own name.
    ASSERT_TRUE (preset["data"].isString());
    EXPECT_EQ (juce::JSON::parse (preset["data"].toString())["preset"]["name"].toString(), "Basic 4-Band Morph");
}

TEST_F (PageEventsTest, AnUnlistedPresetIsSentWithEmptyData)
{
    // A name with no preset behind it is still reported as given, with "{}" as its data.
    processor.loadPresetByName ("No Such Preset");
    tick();
    const auto preset = sink.payloadOf ("presetChanged");
    EXPECT_EQ (preset["name"].toString(), "No Such Preset");
    EXPECT_EQ (preset["data"].toString(), "{}");
}

// Bypass and limiter are reported as levels on every tick rather than as one-shot changes, so the
// same true value arrives three ticks running.
TEST_F (PageEventsTest, BypassAndLimiterAreSentOnEveryTick)
{
    processor.parameterSet.bypass->setValueNotifyingHost (1.0f);
    processor.limiterActive = true;
    for (int i = 0; i < 3; ++i)
    {
        sink.clear();
        tick();
        EXPECT_EQ ((bool) sink.payloadOf ("bypassActive"), true);
        EXPECT_EQ ((bool) sink.payloadOf ("limiterActive"), true);
    }
    // Bypass goes back to off before the fixture releases the processor.
    processor.parameterSet.bypass->setValueNotifyingHost (0.0f);
}
} // namespace

namespace
{
// The payload a script hands to the page, read back as the page reads it: the single-quoted
// argument unescaped, then parsed as JSON.
juce::var payloadOf (const juce::String& script, const juce::String& eventId)
{
    // The prefix fixes the script's shape: one call with the id in double quotes and the payload
    // as a single-quoted literal, closed by "');". Any other shape gives the text "malformed
    // script", which no payload here equals, so the comparison fails and both values are printed.
    const auto prefix = "window.__JUCE__.backend.emitByBackend(\"" + eventId + "\", '";
    if (! script.startsWith (prefix) || ! script.endsWith ("');"))
        return "malformed script";

    // Three characters are cut from the end: the closing quote, the parenthesis and the semicolon.
    const auto literal = script.substring (prefix.length(), script.length() - 3);
    juce::String text;
    for (int i = 0; i < literal.length(); ++i)
    {
        auto c = literal[i];
        if (c == '\\')
            c = literal[++i];
        else if (c == '\'')
            return "unescaped quote";
        text += juce::String::charToString (c);
    }
    // What remains is the JSON text the page parses.
    return juce::JSON::fromString (text);
}

// As the page sees values: all numbers are one kind.
bool sameValue (const juce::var& a, const juce::var& b)
{
    // Numbers of any var kind are compared by their double value, because the page has one number
    // type and JSON text read back may give an int where a double went in.
    const auto isNumber = [] (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); };
    if (isNumber (a) && isNumber (b))
        return juce::exactlyEqual ((double) a, (double) b);
    if (a.isArray() && b.isArray())
    {
        if (a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (! sameValue (a[i], b[i]))
                return false;
        return true;
    }
    // Objects match only with the same number of properties, the same names in the same order, and
    // matching values, so a reordered payload fails.
    if (auto* x = a.getDynamicObject())
    {
        auto* y = b.getDynamicObject();
        if (y == nullptr || x->getProperties().size() != y->getProperties().size())
            return false;
        for (int i = 0; i < x->getProperties().size(); ++i)
            if (x->getProperties().getName (i) != y->getProperties().getName (i)
                || ! sameValue (x->getProperties().getValueAt (i), y->getProperties().getValueAt (i)))
                return false;
        return true;
    }
    // JSON null reads back as void, and void equals only void.
    if (a.isVoid() || b.isVoid())
        return a.isVoid() && b.isVoid();
    // The kind checks keep strings, bools and numbers unequal to each other, whatever var's ==
    // says about them.
    return a == b && a.isString() == b.isString() && a.isBool() == b.isBool();
}

// The payloads cover what a script must survive: single and double quotes, backslashes, a newline
// and a tab, text given as UTF-8 bytes, a control character, a float widened to double, an int,
// both bools, a small double, a string of quotes and backslashes, and an array holding a null.
TEST (EventScript, CarriesEveryPayloadExactly)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", "It's \"quoted\" \\ back\\slashed\nnew line\ttab");
    // data holds JSON text inside the object, so its quotes are escaped once as JSON inside JSON
    // and again for the single-quoted literal.
    object->setProperty ("data", juce::JSON::toString (juce::JSON::parse (R"({"preset": {"name": "A 'b' \"c\"", "x": [1, 2.5]}})")));
    object->setProperty ("unicode", juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb5")));
    // Code 1 is a control character, which JSON text must escape rather than carry raw.
    object->setProperty ("control", juce::String::charToString (1) + "x");
    object->setProperty ("float", (double) -77.55769f);
    object->setProperty ("int", 42);
    const juce::var payloads[] { juce::var (object), juce::var ("plain line"), juce::var (true), juce::var (false),
                                 juce::var (-90.0), juce::var (1.0e-7), juce::var ("'\\'\\\\''"),
                                 juce::var (juce::Array<juce::var> { 1, "two", juce::var(), 0.1 }) };

    for (const auto& payload : payloads)
    {
        // Each payload goes through eventScript and back through payloadOf above; on a mismatch
        // both are printed as JSON.
        const auto received = payloadOf (Varo::eventScript ("presetChanged", payload), "presetChanged");
        EXPECT_TRUE (sameValue (received, payload))
            << juce::JSON::toString (received) << "\n" << juce::JSON::toString (payload);
    }

    // Floats widened to doubles arrive as exactly that double.
    const auto exact = payloadOf (Varo::eventScript ("spectrumData", (double) -77.55769f), "spectrumData");
    EXPECT_EQ ((double) exact, (double) -77.55769f);

    // A value without JSON form (NaN, infinity) arrives as null rather than as broken text.
    EXPECT_TRUE (payloadOf (Varo::eventScript ("x", std::numeric_limits<double>::quiet_NaN()), "x").isVoid());
}
} // namespace

namespace
{
TEST (EventScriptBatch, OneScriptWithEachEventInOrderEachOnItsOwn)
{
    Varo::EventScriptBatch batch;
    // A new batch is empty, and emit adds to it.
    EXPECT_TRUE (batch.isEmpty());
    batch.emit ("backendLog", "first");
    batch.emit ("spectrumData", juce::var (juce::Array<juce::var> { -90.0 }));
    batch.emit ("bypassActive", true);
    EXPECT_FALSE (batch.isEmpty());

    // take hands over the script and leaves the batch empty; a second take gives an empty script.
    const auto script = batch.take();
    EXPECT_TRUE (batch.isEmpty());
    EXPECT_TRUE (batch.take().isEmpty());

    // Trimmed so that a trailing line break adds no empty line; there is one line per emitted
    // event, in emit order.
    const auto lines = juce::StringArray::fromLines (script.trimEnd());
    ASSERT_EQ (lines.size(), 3);
    const char* ids[] { "backendLog", "spectrumData", "bypassActive" };
    const juce::var payloads[] { "first", juce::var (juce::Array<juce::var> { -90.0 }), true };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (lines[i].startsWith ("try{")) << lines[i];
        // Each event runs in its own try, and a throw is rethrown from setTimeout. One failing
        // event therefore lets the later ones run, while its error still surfaces on its own.
        EXPECT_TRUE (lines[i].endsWith ("}catch(e){setTimeout(()=>{throw e;});}")) << lines[i];
        // The text between the first try{ and the last }catch must be the single-event script,
        // character for character.
        const auto single = lines[i].fromFirstOccurrenceOf ("try{", false, false).upToLastOccurrenceOf ("}catch", false, false);
        EXPECT_EQ (single, Varo::eventScript (ids[i], payloads[i]));
    }
}
} // namespace
