#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <vector>

namespace Varo
{
class VaroAudioProcessor;

using NativeArguments = juce::Array<juce::var>;
using NativeCompletion = juce::WebBrowserComponent::NativeFunctionCompletion;

/** One function the page may call. `call` runs on the message thread and answers exactly once
    through the completion. Functions that need no processor ignore it. */
struct NativeFunction
{
    const char* name;
    std::function<void (VaroAudioProcessor&, const NativeArguments&, NativeCompletion)> call;
};

/** The page's native functions, in registration order: the Parts' 67, then 4 of this plug-in's own. */
const std::vector<NativeFunction>& nativeFunctions();
} // namespace Varo
