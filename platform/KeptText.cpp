/*
 * Estimates how many bytes kept text and JSON values take when saved, and keeps count of what may
 * be kept unread. savedTextSize adds one byte per plainly written character and the entity's
 * length for any other. leastJsonSize walks arrays and object members through forEachMember,
 * adding UTF-8 bytes of texts and names. KeptBudget::take subtracts items and bytes until either
 * runs out.
 */
#include "platform/KeptText.h"

#include "platform/JsonInput.h"

namespace Varo::Platform
{
namespace
{
    bool writtenAsIs (juce::juce_wchar c) noexcept
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;

        switch (c)
        {
            case ' ': case '.': case ',': case ';': case ':': case '-': case '(': case ')': case '_':
            case '+': case '=': case '?': case '!': case '$': case '#': case '@': case '[': case ']':
            case '/': case '|': case '*': case '%': case '~': case '{': case '}': case '\'': case '\\':
                return true;
            default:
                return false;
        }
    }

    // A numeric entity takes its decimal digits plus three: U+0001 gives 4 bytes, U+10FFFF
    // (1114111, seven digits) gives 10.
    size_t entitySize (juce::juce_wchar c) noexcept
    {
        switch (c)
        {
            case '&': return 5;             // &amp;
            case '"': return 6;             // &quot;
            case '<': case '>': return 4;   // &lt; &gt;
            default: break;
        }

        size_t digits = 1;

        for (auto v = (juce::uint32) c; v >= 10; v /= 10)
            ++digits;

        return digits + 3;                  // &#N;
    }
} // namespace

size_t savedTextSize (const juce::String& text, size_t limit) noexcept
{
    size_t size = 0;

    // Counting stops only once size exceeds limit, so a result above limit may overshoot it by one
    // character's bytes.
    for (auto p = text.getCharPointer(); ! p.isEmpty() && size <= limit;)
    {
        const auto c = p.getAndAdvance();
        size += writtenAsIs (c) ? 1 : entitySize (c);
    }

    return size;
}

size_t leastJsonSize (const juce::var& value, size_t limit) noexcept
{
    if (value.isString())
        return (size_t) value.toString().getNumBytesAsUTF8();

    // One byte for the value itself, or for an array's or object's brackets.
    size_t size = 1;

    if (const auto* array = value.getArray())
    {
        for (const auto& element : *array)
        {
            if (size > limit)
                break;

            size += leastJsonSize (element, limit - size);
        }
    }
    else if (auto* object = value.getDynamicObject())
    {
        forEachMember (*object, [&size, limit] (const JsonMemberName& name, const juce::var& member)
        {
            if (size > limit)
                return;

            size += name.numBytes();
            // Passing 0 once size is above limit keeps limit - size from wrapping around.
            size += leastJsonSize (member, size > limit ? 0 : limit - size);
        });
    }

    return size;
}

bool KeptBudget::take (size_t itemBytes) noexcept
{
    // When no items are left, even a zero-byte item is turned down.
    if (itemsLeft <= 0 || itemBytes > bytes)
    {
        ++notKept;
        return false;
    }

    --itemsLeft;
    bytes -= itemBytes;
    return true;
}
} // namespace Varo::Platform
