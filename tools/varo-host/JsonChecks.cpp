/*
 * Checks outside JSON text before a parser reads it: jsonBoundProblem turns the measurements of
 * measureJson into a reason naming the first bound exceeded, and singleJsonObjectProblem scans the
 * bytes once, tracking quotes and bracket depth, to find anything but white space around one
 * top-level object. Both return an empty string when there is nothing to report.
 */
#include "JsonChecks.h"

#include "platform/JsonInput.h"

namespace VaroHost
{
juce::String jsonBoundProblem (const char* text, size_t numBytes)
{
    using namespace Varo::Platform;
    const auto measure = measureJson (text, numBytes);
    const auto count = [] (size_t n) { return juce::String ((juce::int64) n); };

    // Bounds are tested in this order, so only the first one exceeded is reported.
    if (measure.depth > maxJsonDepth)
        return "too deeply nested (" + juce::String (measure.depth) + " levels; at most " + juce::String (maxJsonDepth) + ")";
    if (measure.values > maxJsonValues)
        return "too many values (about " + count (measure.values) + "; at most " + count (maxJsonValues) + ")";
    if (measure.widestObject > maxJsonObjectMembers)
        return "an object with too many members (about " + count (measure.widestObject) + "; at most "
               + count (maxJsonObjectMembers) + ")";
    if (measure.names > maxJsonNames)
        return "too many distinct property names (more than " + count (maxJsonNames) + ")";
    return {};
}

juce::String singleJsonObjectProblem (const char* text, size_t numBytes, size_t offsetOfText)
{
    // White space and strings (in double or single quotes, a backslash escaping the next
    // character) as the framework's JSON reader takes them.
    const auto isSpace = [] (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t i = 0;
    while (i < numBytes && isSpace (text[i]))
        ++i;

    if (i == numBytes)
        return "empty: no JSON object";
    if (text[i] == '[')
        return "a JSON array, not an object";
    if (text[i] != '{')
        return "not a JSON object";

    int depth = 0;
    char quote = 0;
    for (; i < numBytes; ++i)
    {
        const auto c = text[i];
        // Inside a string a backslash skips the next character, so an escaped quote does not end
        // it, and brackets in strings are not counted.
        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            break;
    }
    // Text that never closes reports nothing here, leaving the error to the parser.
    if (i >= numBytes)
        return {};

    for (++i; i < numBytes && isSpace (text[i]); ++i) {}
    if (i == numBytes)
        return {};

    // The index becomes a file position: index 3 with offsetOfText 10 reports byte 13.
    const auto at = juce::String ((juce::int64) (i + offsetOfText));
    if (text[i] == '{' || text[i] == '[')
        return "more than one JSON value (a second starts at byte " + at + ")";
    return "text after the JSON object (from byte " + at + ")";
}
} // namespace VaroHost
