// The patches that scripts/bootstrap.sh applies to JUCE (scripts/juce-patches). Each test fails on
// an unpatched tree: the parser hangs (or takes quadratic time, which for these sizes is the same),
// or a signed overflow wraps into a wrong number.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <unistd.h>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** Parses on a thread of its own: an endless loop fails the test instead of hanging the suite. */
bool parsesWithin (const juce::String& text, std::chrono::seconds limit)
{
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();

    std::thread ([text, finished]
    {
        juce::parseXML (text);
        finished->set_value();
    }).detach();

    return done.wait_for (limit) == std::future_status::ready;
}

TEST (JucePatches, XmlProcessingInstructionBeforeTextEndsTheParse)
{
    for (const auto* text : { "<a><??>&", "<a><?x?>text</a>", "<a> <?x y?>&amp;</a>", "<a><?unterminated" })
        EXPECT_TRUE (parsesWithin (text, std::chrono::seconds (10))) << text;

    const auto xml = juce::parseXML ("<a><?x?>text</a>");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getAllSubText(), "text");
}

TEST (JucePatches, XmlAttributeValuesWithManyEntitiesParseInLinearTime)
{
    // A saved state keeps the modulation setup as JSON in an attribute, where every quote and every
    // character beyond ASCII is an entity. Unpatched, each entity copied the whole value so far:
    // about 10^12 bytes for this one, minutes of a frozen host; patched, milliseconds.
    constexpr int entities = 1 << 20;
    juce::MemoryOutputStream text;
    text << "<a v=\"";

    for (int i = 0; i < entities; ++i)
        text << (i % 2 == 0 ? "&quot;" : "&#233;");

    text << "\"/>";
    EXPECT_TRUE (parsesWithin (text.toString(), std::chrono::seconds (20)));
}

TEST (JucePatches, XmlAttributeValuesReadAsBefore)
{
    const juce::String eAcute = juce::String::charToString ((juce::juce_wchar) 0xe9);
    const std::pair<const char*, juce::String> cases[] = {
        { "<a v=\"\"/>", "" },
        { "<a v='plain'/>", "plain" },
        { "<a v=\"&amp;start\"/>", "&start" },
        { "<a v=\"end&lt;\"/>", "end<" },
        { "<a v=\"x&quot;y&apos;z&gt;\"/>", "x\"y'z>" },
        { "<a v=\"&#233;&#xE9;\"/>", eAcute + eAcute },
        { "<a v=\"caf\xc3\xa9 &#x1F39B; 'q'\"/>", juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\x9b 'q'") },
        { "<a v='say \"hi\"'/>", "say \"hi\"" },
    };

    for (const auto& [xml, expected] : cases)
    {
        const auto element = juce::parseXML (juce::String::fromUTF8 (xml));
        ASSERT_NE (element, nullptr) << xml;
        EXPECT_EQ (element->getStringAttribute ("v"), expected) << xml;
    }

    EXPECT_EQ (juce::parseXML ("<a v=\"unterminated/>"), nullptr);
    EXPECT_EQ (juce::parseXML ("<a v=\"x&amp;unterminated/>"), nullptr);
}

TEST (JucePatches, JsonIntegersBeyondInt64ReadAsDoubles)
{
    const auto value = juce::JSON::parse ("[123456789012345678901234, -99999999999999999999, 9223372036854775807]");

    ASSERT_TRUE (value[0].isDouble());
    EXPECT_DOUBLE_EQ ((double) value[0], 1.23456789012345678901234e23);
    ASSERT_TRUE (value[1].isDouble());
    EXPECT_DOUBLE_EQ ((double) value[1], -1.0e20);
    ASSERT_TRUE (value[2].isInt64());
    EXPECT_EQ ((juce::int64) value[2], std::numeric_limits<juce::int64>::max());
}

TEST (JucePatches, JsonMinusWithoutDigitIsNotANumber)
{
    juce::var result;
    EXPECT_TRUE (juce::JSON::parse ("[-x123]", result).failed());
    EXPECT_TRUE (juce::JSON::parse ("[- 5]", result).wasOk());
    EXPECT_EQ ((int) result[0], -5);
}

TEST (JucePatches, LongExponentsSaturate)
{
    // 4294967306 wraps to 10 in 32 bits.
    EXPECT_EQ (juce::String ("1e4294967306").getDoubleValue(), std::numeric_limits<double>::infinity());
    EXPECT_EQ (juce::String ("-1e4294967306").getDoubleValue(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (juce::String ("1e-4294967306").getDoubleValue(), 0.0);
    EXPECT_EQ (juce::String ("2.5e+0000000000000000000000003").getDoubleValue(), 2500.0);
    EXPECT_EQ ((double) juce::JSON::parse ("[1e4294967306]")[0], std::numeric_limits<double>::infinity());
}
/** A pipe with one byte waiting: its read end is ready until the byte is read. */
struct ReadyPipe
{
    ReadyPipe()
    {
        EXPECT_EQ (pipe (fds), 0);
        EXPECT_EQ (write (fds[1], "x", 1), 1);
    }
    ~ReadyPipe()
    {
        close (fds[0]);
        close (fds[1]);
    }
    void drain() const
    {
        char c;
        EXPECT_EQ (read (fds[0], &c, 1), 1);
    }
    int fds[2] {};
};

TEST (JucePatches, ADescriptorCallbackUnregisteredEarlierInTheSameRoundIsNotCalled)
{
    // A host's message deletes a plug-in instance, which unregisters the callback of the plug-in's
    // own descriptor, ready in the same round: that callback must not run on what was deleted.
    enum class Then { nothing, registerAnother };

    for (const auto then : { Then::nothing, Then::registerAnother })
    {
        const ReadyPipe deleter, deleted;
        ASSERT_LT (deleter.fds[0], deleted.fds[0]); // the loop calls ready descriptors in order

        auto alive = std::make_unique<int> (1);
        int staleCalls = 0, deleterCalls = 0, replacementCalls = 0;

        juce::LinuxEventLoop::registerFdCallback (deleted.fds[0], [&] (int)
        {
            staleCalls += alive == nullptr ? 1 : 0;
            deleted.drain();
        });
        juce::LinuxEventLoop::registerFdCallback (deleter.fds[0], [&] (int)
        {
            ++deleterCalls;
            deleter.drain();
            juce::LinuxEventLoop::unregisterFdCallback (deleted.fds[0]);
            alive.reset();

            // The descriptor's number may be taken again by a new registration in the meantime.
            if (then == Then::registerAnother)
                juce::LinuxEventLoop::registerFdCallback (deleted.fds[0], [&] (int)
                {
                    ++replacementCalls;
                    deleted.drain();
                });
        });

        for (int i = 0; i < 20 && (deleterCalls == 0 || (then == Then::registerAnother && replacementCalls == 0)); ++i)
            juce::detail::dispatchNextMessageOnSystemQueue (true);

        juce::LinuxEventLoop::unregisterFdCallback (deleter.fds[0]);
        if (then == Then::registerAnother)
            juce::LinuxEventLoop::unregisterFdCallback (deleted.fds[0]);

        EXPECT_EQ (deleterCalls, 1);
        EXPECT_EQ (staleCalls, 0);
        EXPECT_EQ (replacementCalls, then == Then::registerAnother ? 1 : 0);
    }
}
} // namespace
