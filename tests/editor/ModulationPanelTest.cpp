// The modulation sidebar of the shipped page, driven through its own controls in the real web
// view: what it sets up reaches the engine, and the sound moves.
#include "PageSession.h"
#include "Screenshot.h"

#include <cmath>
#include <set>

using namespace VaroTest;

namespace
{
/** Stereo blocks that repeat exactly: tones on whole periods of a 512-sample block at 48 kHz, so
    without modulation every block's output settles to the same level. */
juce::AudioBuffer<float> steadyBlock()
{
    juce::AudioBuffer<float> block (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        float x = 0.0f;
        for (int k : { 2, 5, 11, 21, 43, 85 })
            x += 0.05f * std::sin (juce::MathConstants<float>::twoPi * (float) (k * i) / 512.0f);
        block.setSample (0, i, x);
        block.setSample (1, i, x);
    }
    return block;
}

struct Played
{
    std::vector<double> levelsDb;      // output level of every block
    std::set<juce::String> bandLists;  // the distinct band lists published
};

Played play (Varo::VaroAudioProcessor& processor, int blocks)
{
    const auto input = steadyBlock();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    Played played;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.makeCopyOf (input);
        processor.processBlock (buffer, midi);
        played.levelsDb.push_back (juce::Decibels::gainToDecibels ((double) buffer.getRMSLevel (0, 0, 512), -200.0));

        juce::String list;
        const juce::SpinLock::ScopedLockType lock (processor.interpolatedBandsLock);
        for (const auto& band : processor.interpolatedBands)
            list << band.freq << "/" << band.gain << " ";
        played.bandLists.insert (list);
    }
    return played;
}

double spreadDb (const std::vector<double>& levels, size_t skip)
{
    const auto [lo, hi] = std::minmax_element (levels.begin() + (long) skip, levels.end());
    return *hi - *lo;
}

class ModulationPanel : public PageSession
{
protected:
    void SetUp() override
    {
        PageSession::SetUp();
        openPage();
    }

    void openSidebar()
    {
        ASSERT_TRUE (waitFor ("!!document.querySelector('.modulation.collapsed .mod-strip')")) << "starts collapsed";
        click (".mod-strip");
        ASSERT_TRUE (waitFor ("!document.querySelector('.modulation').classList.contains('collapsed')"));
        EXPECT_TRUE (pumpUntil ([this] { return ! harness->processor().modulationSidebarCollapsed.load(); }, 5000))
            << "the plug-in keeps the sidebar's state";
    }

    /** The listing through the page's bridge, as the panel reads it. */
    juce::var listing() { return callNative ("getModulators"); }

    juce::var firstOfType (int type)
    {
        const auto all = listing();
        for (int i = 0; i < all.size(); ++i)
            if ((int) all[i]["type"] == type)
                return all[i];
        return {};
    }

    /** Waits until the engine's listing holds what the panel set. */
    bool waitForListing (const std::function<bool (const juce::var&)>& holds)
    {
        return pumpUntil ([&] { return holds (listing()); }, 10000);
    }
};

TEST_F (ModulationPanel, AnLfoOnMorphMadeInThePanelMovesTheSound)
{
    auto& processor = harness->processor();

    // Without modulation a steady signal gives a steady output and one band list.
    const auto before = play (processor, 120);
    ASSERT_LT (spreadDb (before.levelsDb, 60), 0.02) << "the output should settle without modulation";

    openSidebar();
    click ("button[data-add=lfo]");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=lfo]')"));
    ASSERT_EQ (listing().size(), 1);

    // A target, first the wrong one and then the right one, with its depth typed in.
    click (".mod-card[data-kind=lfo] .add-target");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=lfo] .target-row select')"));
    enter (".mod-card[data-kind=lfo] .target-row select", "q");
    ASSERT_TRUE (waitForListing ([] (const juce::var& l) { return l[0]["targets"].size() == 1 && l[0]["targets"][0]["targetId"] == "q"; }));
    enter (".mod-card[data-kind=lfo] .target-row select", "morph");
    enter (".mod-card[data-kind=lfo] .target-row .depth input.num", "80");
    ASSERT_TRUE (waitForListing ([] (const juce::var& l)
    {
        return l.size() == 1 && l[0]["targets"].size() == 1 && l[0]["targets"][0]["targetId"] == "morph"
            && std::abs ((double) l[0]["targets"][0]["depth"] - 0.8) < 1e-6;
    })) << juce::JSON::toString (listing()).toStdString();

    // The listing is the panel's LFO, as made.
    const auto lfo = listing()[0];
    EXPECT_EQ ((int) lfo["type"], 0);
    EXPECT_EQ ((bool) lfo["bipolar"], true);
    EXPECT_EQ ((bool) lfo["enabled"], true);
    EXPECT_TRUE (processor.modulationEngine.isTargetModulated ("morph"));

    // Two seconds of the same signal: the LFO sweeps the morph, the band list and the output move.
    const auto after = play (processor, 188);
    EXPECT_GE (after.bandLists.size(), 10u);
    EXPECT_GT (spreadDb (after.levelsDb, 0), 0.3);

    // The card shows the live value and the morph shows where modulation takes it.
    EXPECT_TRUE (waitFor ("parseFloat(document.querySelector('.mod-card[data-kind=lfo] .meter .fill').style.width) > 0"));
    EXPECT_TRUE (waitFor ("!document.querySelector('#morph .ghost').hidden"));
    pictureIfAsked (*harness->editor(), "modulation.png");

    // Switched off in its card, it lets the morph go.
    click (".mod-card[data-kind=lfo] button.power");
    ASSERT_TRUE (waitForListing ([] (const juce::var& l) { return l.size() == 1 && ! (bool) l[0]["enabled"]; }));
    EXPECT_FALSE (processor.modulationEngine.isTargetModulated ("morph"));
}

TEST_F (ModulationPanel, EveryKindsSettingsReachTheEngineInTheirPlaces)
{
    openSidebar();
    for (auto* kind : { "lfo", "env", "seq", "mseg" })
    {
        click (juce::String ("button[data-add=") + kind + "]");
        ASSERT_TRUE (waitFor (juce::String ("!!document.querySelector('.mod-card[data-kind=") + kind + "]')")) << kind;
    }
    ASSERT_EQ (listing().size(), 4);
    const juce::String lfo = ".mod-card[data-kind=lfo] ", env = ".mod-card[data-kind=env] ",
                       seq = ".mod-card[data-kind=seq] ", mseg = ".mod-card[data-kind=mseg] ";

    // LFO: square, a quarter turn of phase, one cycle per eight bars.
    enter (lfo + ".mod-settings .field:nth-child(1) select", "2");
    enter (lfo + ".mod-settings .field:nth-child(2) select", "2");
    ASSERT_TRUE (waitFor ("!document.querySelector('" + lfo + ".mod-settings .field:nth-child(5)').hidden")) << "bars shown";
    enter (lfo + ".mod-settings .field:nth-child(5) input.num", "8");
    enter (lfo + ".mod-settings .field:nth-child(6) input.num", "90");
    EXPECT_TRUE (waitForListing ([] (const juce::var& l)
    {
        const auto& m = l[0];
        return (int) m["waveform"] == 2 && (int) m["rateMode"] == 2 && (int) m["barCount"] == 8
            && std::abs ((double) m["phaseOffset"] - 0.25) < 1e-6 && std::abs ((double) m["rate"] - 1.0) < 1e-6;
    })) << juce::JSON::toString (listing()[0]).toStdString();

    // Envelope follower: sidechain, RMS, 25 ms attack, through a 2 kHz low-pass filter.
    enter (env + ".mod-settings .field:nth-child(1) select", "1");
    enter (env + ".mod-settings .field:nth-child(2) select", "1");
    enter (env + ".mod-settings .field:nth-child(3) input.num", "25");
    click (env + ".mod-settings .switch-row button");
    enter (env + ".mod-settings .field:nth-child(7) select", "1");
    enter (env + ".mod-settings .field:nth-child(8) input.num", "2k");
    EXPECT_TRUE (waitForListing ([] (const juce::var& l)
    {
        const auto& m = l[1];
        return (int) m["audioSource"] == 1 && (int) m["detectionMode"] == 1 && std::abs ((double) m["attackMs"] - 25.0) < 1e-3
            && std::abs ((double) m["releaseMs"] - 100.0) < 1e-3 && (bool) m["filterEnabled"] && (int) m["filterType"] == 1
            && std::abs ((double) m["filterFrequency"] - 2000.0) < 1e-2 && (bool) m["enabled"];
    })) << juce::JSON::toString (listing()[1]).toStdString();
    // Without a sidechain connected the card says what the follower listens to.
    EXPECT_TRUE (waitFor ("document.querySelector('" + env + ".note').textContent.includes('follows the input')"));

    // Step sequencer: eight steps, the first painted to the top by a drag across it.
    enter (seq + ".mod-settings .field:nth-child(1) input.num", "8");
    const auto steps = json ("JSON.stringify(window.__t.rect('" + seq + ".steps'))");
    const double x = (double) steps["left"] + 2.0, top = (double) steps["top"];
    run ("window.__t.drag('" + seq + ".steps', " + juce::String (x) + ", " + juce::String (top + 1.0) + ", "
         + juce::String (x) + ", " + juce::String (top - 20.0) + ")");
    EXPECT_TRUE (waitForListing ([] (const juce::var& l)
    {
        const auto& m = l[2];
        return (int) m["stepCount"] == 8 && m["stepValues"].size() == 8 && std::abs ((double) m["stepValues"][0] - 1.0) < 1e-6
            && std::abs ((double) m["stepValues"][1] - 0.5) < 1e-6 && std::abs ((double) m["glide"] - 0.2) < 1e-6;
    })) << juce::JSON::toString (listing()[2]).toStdString();

    // Envelope: a point added by a double-click, ping-pong, one bar long by the tempo.
    const auto canvas = json ("JSON.stringify(window.__t.rect('" + mseg + "canvas.mseg'))");
    const auto cx = (double) canvas["left"] + (double) canvas["width"] * 0.5, cy = (double) canvas["top"] + (double) canvas["height"] * 0.2;
    run ("(() => { const c = window.__t.q('" + mseg + "canvas.mseg');"
         " c.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: " + juce::String (cx) + ", clientY: " + juce::String (cy) + " })); return true; })()");
    enter (mseg + ".mod-settings .field:nth-child(3) select", "2");
    enter (mseg + ".mod-settings .field:nth-child(4) select", "1");
    enter (mseg + ".mod-settings .field:nth-child(6) select", "5");
    EXPECT_TRUE (waitForListing ([] (const juce::var& l)
    {
        const auto& m = l[3];
        const auto& p = m["points"];
        return p.size() == 3 && std::abs ((double) p[0]["time"]) < 1e-9 && std::abs ((double) p[1]["time"] - 0.5) < 0.05
            && (double) p[1]["value"] > 0.6 && std::abs ((double) p[2]["time"] - 1.0) < 1e-9
            && (int) m["loopMode"] == 2 && (bool) m["tempoSync"] && (int) m["syncedNoteValue"] == 5;
    })) << juce::JSON::toString (listing()[3]).toStdString();

    // Each kind takes its target and depth.
    for (auto* card : { lfo.toRawUTF8(), env.toRawUTF8(), seq.toRawUTF8(), mseg.toRawUTF8() })
        click (juce::String (card) + ".add-target");
    EXPECT_TRUE (waitForListing ([] (const juce::var& l)
    {
        for (int i = 0; i < 4; ++i)
            if (l[i]["targets"].size() != 1 || l[i]["targets"][0]["targetId"] != "morph")
                return false;
        return true;
    }));
    enter (env + ".target-row select", "drive");
    enter (env + ".target-row .depth input.num", "-40");
    EXPECT_TRUE (waitForListing ([] (const juce::var& l)
    {
        return l[1]["targets"].size() == 1 && l[1]["targets"][0]["targetId"] == "drive"
            && std::abs ((double) l[1]["targets"][0]["depth"] + 0.4) < 1e-6;
    }));
    pictureIfAsked (*harness->editor(), "modulation-kinds.png");

    // Removing the sequencer takes its card and its engine record away.
    click (seq + ".mod-title .remove");
    EXPECT_TRUE (waitFor ("!document.querySelector('.mod-card[data-kind=seq]')"));
    EXPECT_TRUE (waitForListing ([] (const juce::var& l)
    {
        for (int i = 0; i < l.size(); ++i)
            if ((int) l[i]["type"] == 2)
                return false;
        return l.size() == 3;
    }));
}

TEST_F (ModulationPanel, ARestoredProjectBringsItsModulatorsIntoThePanel)
{
    // A project saved with an LFO and an envelope, and with the sidebar open.
    juce::MemoryBlock project;
    {
        Varo::VaroAudioProcessorWrapper other;
        const auto lfo = other.modulationEngine.createLfo();
        other.modulationEngine.attachLfoTarget (lfo, "gain", 0.3f);
        other.modulationEngine.createMseg();
        other.modulationSidebarCollapsed = false;
        other.getStateInformation (project);
    }

    ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === 0"));
    harness->processor().setStateInformation (project.getData(), (int) project.getSize());

    EXPECT_TRUE (waitFor ("document.querySelectorAll('.mod-card[data-kind=lfo]').length === 1"
                          " && document.querySelectorAll('.mod-card[data-kind=mseg]').length === 1"));
    EXPECT_TRUE (waitFor ("!document.querySelector('.modulation').classList.contains('collapsed')"));
    EXPECT_TRUE (waitFor ("document.querySelector('.mod-card[data-kind=lfo] .target-row select').value === 'gain'"));
    EXPECT_EQ (run ("document.querySelector('.mod-card[data-kind=lfo] .target-row .depth input.num').value").toString(), "+30 %");
    EXPECT_EQ (run ("document.querySelector('.mod-strip .count').textContent").toString(), "2");
}

TEST_F (ModulationPanel, LiveValuesAreReadOnlyWhileTheSidebarShows)
{
    harness->processor().modulationEngine.createLfo();
    ASSERT_TRUE (harness->evaluate ("window.varo.relistModulators().then(() => window.__listed = true); true").isBool());
    ASSERT_TRUE (waitFor ("window.__listed === true && document.querySelectorAll('.mod-card').length === 1"));

    // Counts the value calls the page makes, by watching its bridge's own channel.
    run (R"js((() => {
      const backend = window.__JUCE__.backend;
      const emit = backend.emitEvent.bind(backend);
      window.__valueCalls = 0;
      backend.emitEvent = (id, payload) => {
        if (id === "__juce__invoke" && payload && payload.name === "getModulatorLfoValue") window.__valueCalls++;
        return emit(id, payload);
      };
      return true;
    })())js");

    // Collapsed: nothing is read.
    pump (1000);
    EXPECT_EQ ((int) run ("window.__valueCalls"), 0);

    openSidebar();
    EXPECT_TRUE (waitFor ("window.__valueCalls >= 5", 5000));

    // Collapsed again: the reading stops (one may still be on its way).
    click (".mod-head .icon");
    ASSERT_TRUE (waitFor ("document.querySelector('.modulation').classList.contains('collapsed')"));
    pump (300);
    const int settled = (int) run ("window.__valueCalls");
    pump (1000);
    EXPECT_EQ ((int) run ("window.__valueCalls"), settled);
    EXPECT_TRUE (pumpUntil ([this] { return harness->processor().modulationSidebarCollapsed.load(); }, 5000));
}

TEST_F (ModulationPanel, TheSidechainLightSaysWhetherTheHostFeedsTheSidechain)
{
    // A card, so that the panel reads what it shows at its quicker pace.
    harness->processor().modulationEngine.createEnvelopeFollower();
    openSidebar();
    run ("window.varo.relistModulators(); true");
    ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === 1"));

    // A status, not a control: nothing to press or to focus, and a hint that says what it shows.
    const juce::String light = "document.querySelector('.mod-head .light.sidechain')";
    EXPECT_TRUE ((bool) run (light + ".getAttribute('role') === 'status' && !" + light + ".closest('button') && " + light + ".tabIndex < 0"));
    EXPECT_TRUE (waitFor ("!" + light + ".classList.contains('on') && " + light + ".dataset.hint.includes('nothing is connected')", 5000));

    auto* sidechain = harness->processor().getBus (true, 1);
    ASSERT_NE (sidechain, nullptr);
    ASSERT_TRUE (sidechain->enable (true));
    EXPECT_TRUE (waitFor (light + ".classList.contains('on') && " + light + ".dataset.hint.includes('feeds the sidechain')", 5000));
    ASSERT_TRUE (sidechain->enable (false));
    EXPECT_TRUE (waitFor ("!" + light + ".classList.contains('on')", 5000));
}

TEST_F (ModulationPanel, OnlyTheCardsInViewAreRead)
{
    std::vector<int> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back (harness->processor().modulationEngine.createLfo());
    openSidebar();
    run ("window.varo.relistModulators(); true");
    ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === 12"));

    // Which modulators the page reads, by watching its bridge's own channel.
    run (R"js((() => {
      const backend = window.__JUCE__.backend;
      const emit = backend.emitEvent.bind(backend);
      window.__read = new Set();
      backend.emitEvent = (id, payload) => {
        if (id === "__juce__invoke" && payload && payload.name === "getModulatorLfoValue") window.__read.add(payload.params[0]);
        return emit(id, payload);
      };
      return true;
    })())js");
    ASSERT_TRUE (waitFor ("window.__read.has(" + juce::String (ids.front()) + ")"));
    pump (600);
    const int read = (int) run ("window.__read.size");
    EXPECT_GE (read, 1);
    EXPECT_LT (read, 12) << "cards scrolled out of view are not read";
    EXPECT_FALSE ((bool) run ("window.__read.has(" + juce::String (ids.back()) + ")"));

    // Scrolled to the end, the last one is read.
    run ("document.querySelector('.mod-list').scrollTop = 1e6; true");
    EXPECT_TRUE (waitFor ("window.__read.has(" + juce::String (ids.back()) + ")", 5000));
}
} // namespace
