/*
 * Starts RealtimeSanitizer first, ignores SIGPIPE and keeps JUCE's GUI support alive while the
 * tests run.
 */
#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <csignal>

extern "C" void __rtsan_init();

int main (int argc, char** argv)
{
    __rtsan_init();
    std::signal (SIGPIPE, SIG_IGN);
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
