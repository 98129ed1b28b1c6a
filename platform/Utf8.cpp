/*
 * Validates UTF-8 byte by byte and turns only bytes that pass into a juce::String, whether they
 * come from a raw buffer, an environment variable or a file read through readRegularFile.
 * stringFromUtf8 is the one gate the other helpers go through: it validates first, then checks
 * that the length fits JUCE's int before converting.
 */
#include "platform/Utf8.h"

#include <cstdlib>
#include <cstring>

namespace Varo::Platform
{
bool isValidUtf8 (const void* data, size_t numBytes) noexcept
{
    const auto* s = static_cast<const unsigned char*> (data);
    size_t i = 0;

    while (i < numBytes)
    {
        const unsigned char c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        size_t length = 0;
        unsigned int lowest = 0;
        // The lead byte fixes both the sequence length and the smallest code point that length may
        // encode, so overlong forms fail the lowest test below: e0 80 80 decodes to 0, which is
        // under 0x800.
        if (c >= 0xc2 && c <= 0xdf)      { length = 2; lowest = 0x80; }
        else if (c >= 0xe0 && c <= 0xef) { length = 3; lowest = 0x800; }
        else if (c >= 0xf0 && c <= 0xf4) { length = 4; lowest = 0x10000; }
        else return false; // a continuation byte, an overlong lead (c0, c1) or a lead above U+10FFFF

        // A sequence cut off by the end of the buffer is refused before any continuation byte past
        // the end is read.
        if (numBytes - i < length)
            return false;

        // Keeps only the lead's payload bits: for length 3 the mask is 0xff >> 4 = 0x0f, so e2
        // contributes 0x2.
        unsigned int code = c & (0xffu >> (length + 1));
        for (size_t k = 1; k < length; ++k)
        {
            const unsigned char next = s[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3fu);
        }

        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += length;
    }

    return true;
}

std::optional<juce::String> stringFromUtf8 (const void* data, size_t numBytes)
{
    if (! isValidUtf8 (data, numBytes))
        return std::nullopt;
    if (numBytes == 0)
        return juce::String();
    // fromUTF8 takes an int length, so a larger buffer is refused rather than truncated.
    if (numBytes > (size_t) std::numeric_limits<int>::max())
        return std::nullopt;
    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) numBytes);
}

bool isValidUtf8 (const juce::String& text) noexcept
{
    return isValidUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

std::optional<juce::String> environmentText (const char* name)
{
    const char* value = std::getenv (name);

    if (value == nullptr)
        return std::nullopt;

    return stringFromUtf8 (value, std::strlen (value));
}

std::optional<juce::String> readUtf8File (const juce::File& file, juce::int64 maxBytes, LinkPolicy links)
{
    if (maxBytes < 0)
        return std::nullopt;

    const auto read = readRegularFile (file.getFullPathName().toStdString(), (size_t) maxBytes, links);

    if (read.status != FileReadStatus::ok)
        return std::nullopt;

    const auto* data = read.bytes.data();
    auto size = read.bytes.size();

    if (size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0)
    {
        data += 3;
        size -= 3;
    }

    return stringFromUtf8 (data, size);
}
} // namespace Varo::Platform
