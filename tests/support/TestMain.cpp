/*
 * Runs the GoogleTest suites inside a JUCE GUI initialiser, with SIGPIPE ignored.
 */
#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <csignal>

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
