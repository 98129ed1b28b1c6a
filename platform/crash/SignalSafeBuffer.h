#pragma once

#include <cstddef>
#include <cstdint>

namespace Varo::Platform
{
/** Text built into storage owned by someone else, with nothing but plain stores: usable inside a
    signal handler. Appends that do not fit are cut short and set the overflow flag. */
class SignalSafeBuffer
{
public:
    SignalSafeBuffer (char* storageToUse, size_t capacityInBytes) noexcept
        : storage (storageToUse), capacity (capacityInBytes)
    {
        terminate();
    }

    const char* data() const noexcept      { return storage; }
    size_t size() const noexcept           { return length; }
    bool overflowed() const noexcept       { return overflow; }

    void clear() noexcept
    {
        length = 0;
        overflow = false;
        terminate();
    }

    void append (char c) noexcept
    {
        if (length + 1 < capacity)
        {
            storage[length++] = c;
            terminate();
        }
        else
        {
            overflow = true;
        }
    }

    void append (const char* text, size_t numBytes) noexcept
    {
        for (size_t i = 0; i < numBytes; ++i)
            append (text[i]);
    }

    void append (const char* text) noexcept
    {
        if (text != nullptr)
            while (*text != 0)
                append (*text++);
    }

    /** Lower-case hexadecimal digits, no prefix, no leading zeros ("0" for zero). */
    void appendHex (uint64_t value) noexcept
    {
        char digits[16];
        int n = 0;

        do
        {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        }
        while (value != 0);

        while (n > 0)
            append (digits[--n]);
    }

    /** Decimal digits, padded with leading zeros to at least minDigits. */
    void appendDecimal (uint64_t value, int minDigits = 1) noexcept
    {
        char digits[20];
        int n = 0;

        do
        {
            digits[n++] = (char) ('0' + (value % 10));
            value /= 10;
        }
        while (value != 0);

        for (int i = n; i < minDigits; ++i)
            append ('0');

        while (n > 0)
            append (digits[--n]);
    }

    /** The bytes as the inside of a JSON string: quote, backslash, tab, line feed and carriage
        return get their two-character escapes, the other control characters \u00XX; everything
        else, UTF-8 sequences included, is copied. */
    void appendJsonEscaped (const char* text, size_t numBytes) noexcept
    {
        for (size_t i = 0; i < numBytes; ++i)
        {
            const auto c = (unsigned char) text[i];

            switch (c)
            {
                case '"':  append ("\\\"", 2); break;
                case '\\': append ("\\\\", 2); break;
                case '\t': append ("\\t", 2); break;
                case '\n': append ("\\n", 2); break;
                case '\r': append ("\\r", 2); break;

                default:
                    if (c < 0x20)
                    {
                        append ("\\u00", 4);
                        append ("0123456789abcdef"[c >> 4]);
                        append ("0123456789abcdef"[c & 15]);
                    }
                    else
                    {
                        append ((char) c);
                    }
                    break;
            }
        }
    }

    void appendJsonEscaped (const char* text) noexcept
    {
        size_t n = 0;

        if (text != nullptr)
            while (text[n] != 0)
                ++n;

        appendJsonEscaped (text, n);
    }

private:
    void terminate() noexcept
    {
        if (capacity > 0)
            storage[length < capacity ? length : capacity - 1] = 0;
    }

    char* storage;
    size_t capacity;
    size_t length = 0;
    bool overflow = false;
};
} // namespace Varo::Platform
