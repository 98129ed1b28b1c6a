#pragma once

#include "editor/NativeFunctions.h"

#include <optional>

namespace Varo::Natives
{
//==============================================================================
// Conversions of one value the page sent. Each follows the framework's var conversion, but a value
// that would be unsafe to use is refused (nothing): a number that is not finite as a 32-bit float,
// an integer outside the int range, a text that is not well-formed UTF-8 (the page's JSON may hold
// lone surrogates). Refused values never reach the engine, the files or the log.

/** var -> int. Doubles are truncated; strings read as the framework reads them (leading blanks, an
    optional "-", the digits that follow; other text gives 0). */
std::optional<int> toInteger (const juce::var& value);

/** var -> double, narrowed to float; "nan", "inf" and magnitudes beyond the float range are refused. */
std::optional<float> toNumber (const juce::var& value);

/** var -> bool as the framework converts it ("true", "yes" or a non-zero integer for strings). */
bool toSwitch (const juce::var& value);

/** var -> String, any kind converted; text that is not well-formed UTF-8, and a number that is not
    finite (the framework's conversion of NaN is undefined behaviour), are refused. */
std::optional<juce::String> toText (const juce::var& value);

/** Only a string counts; any other kind, and malformed text, give nothing. */
std::optional<juce::String> toTextOnly (const juce::var& value);

/** True when the String's bytes are well-formed UTF-8. */
bool isWellFormed (const juce::String& text);

//==============================================================================
/** Reads a native's positional arguments. An argument that is absent gives the fallback; one that
    is present but refused also gives the fallback and marks the call as refused (ok() false), so
    that the native can answer as for too few arguments and change nothing. */
class ArgumentReader
{
public:
    explicit ArgumentReader (const NativeArguments& arguments) noexcept : args (arguments) {}

    int size() const noexcept { return args.size(); }
    bool has (int index) const noexcept { return index < args.size(); }

    int integer (int index, int fallback = 0);
    float number (int index, float fallback = 0.0f);
    bool toggle (int index, bool fallback = false);
    juce::String text (int index, const juce::String& fallback = {});

    /** Text from a string argument; absent or another kind gives nothing (and is no refusal). */
    std::optional<juce::String> textOnly (int index);

    /** The target id as the engine keeps it (UTF-8 bytes). */
    std::string targetId (int index) { return text (index).toStdString(); }

    /** False once any argument read so far was refused. */
    bool ok() const noexcept { return ! refused; }

private:
    const NativeArguments& args;
    bool refused = false;
};

/** When fewer than needed arguments came, or one was refused, answers refusal (false unless given)
    and returns true: the native then does nothing else. */
bool refuseCall (const ArgumentReader& in, int needed, const NativeCompletion& done, const juce::var& refusal = false);
} // namespace Varo::Natives
