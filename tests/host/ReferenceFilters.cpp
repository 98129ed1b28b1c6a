// The hosting library carries no DSP module, yet the expected responses come from JUCE's own
// coefficient makers: this one file compiles them for the tests.
#include <juce_dsp/juce_dsp.h>

#include <juce_dsp/processors/juce_IIRFilter.cpp>
