/*
 * Turns fuzz input bytes into a sequence of operations on the editor's native functions, and
 * provides Write helpers that build byte strings the Reader reads back as chosen calls and values.
 * Reader::next takes one op byte: the highest values are ticks, the range below them process runs
 * of blocks, and the rest a native call whose arguments Reader::value decodes recursively by a
 * kind byte into void, booleans, integers, doubles, table numbers, texts, words, arrays or
 * objects. Reading past the end yields zero bytes, so exhausted input gives void values and empty
 * texts rather than failing. Byte budgets kept in the Reader cap each text and the total across
 * all texts it builds.
 */
#include "fuzz/NativeCalls.h"

#include "editor/NativeFunctions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace VaroFuzz::NativeCalls
{
namespace
{
    // The kind byte is taken modulo this, so every byte maps to one of the twelve Kind
    // enumerators.
    constexpr int numKinds = 12;
    // Array and object counts are a byte modulo this, giving 0 to 8 elements; Write::checkCount
    // rejects 9 or more.
    constexpr int maxCount = 9;

    // The order is the encoding: byte % numKinds picks an enumerator by position, so reordering
    // changes the meaning of every written input.
    enum Kind
    {
        kVoid, kFalse, kTrue, kInt8, kInt32, kInt64, kDouble, kTableNumber, kText, kWord, kArray, kObject
    };

    const std::vector<juce::var>& numberTable()
    {
        // One byte modulo the size picks an entry; doubles, ints and int64s are mixed so the var's
        // type varies as well as its value.
        static const std::vector<juce::var> table = {
            std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            0.0, -0.0, 0.5, 1.0, -1.0, 0.1, 10.0, 20.0, 100.0, 127.0, 1000.0, 20000.0, 24000.0, 60000.0, 1.0e7,
            1.0e300, -1.0e300,
            3.0e10, -3.0e10,                                     // beyond the int range
            (double) std::numeric_limits<float>::max(), 3.5e38,  // the largest float, and just beyond
            1.0e-320, 1.5e-45,                                   // denormals
            2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0,
            std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
            (juce::int64) std::numeric_limits<juce::int64>::max(), (juce::int64) std::numeric_limits<juce::int64>::min(),
            (juce::int64) 4294967296LL,
            -1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1000000,
        };

        return table;
    }

    const char* const surrogateHigh = "@surrogate-high";
    const char* const surrogateLow = "@surrogate-low";
    const char* const sandboxWord = "@sandbox";
    const char* const homeWord = "@home";
    const char* const presetsWord = "@presets";

    // Aborts instead of returning an index, so an input built with a word missing from words()
    // fails when it is written rather than encoding the wrong word.
    int wordIndex (const char* w)
    {
        const auto& list = words();

        for (size_t i = 0; i < list.size(); ++i)
            if (std::strcmp (list[i], w) == 0)
                return (int) i;

        std::fprintf (stderr, "no word \"%s\"\n", w);
        std::abort();
    }

    // Same rule as wordIndex, for the names in the native function table.
    int nativeIndex (const char* name)
    {
        const auto& table = Varo::nativeFunctions();

        for (size_t i = 0; i < table.size(); ++i)
            if (std::strcmp (table[i].name, name) == 0)
                return (int) i;

        std::fprintf (stderr, "no native \"%s\"\n", name);
        std::abort();
    }

    void appendCodePoint (juce::MemoryOutputStream& out, juce::juce_wchar c)
    {
        out.appendUTF8Char (c);
    }
} // namespace

// Reader::word takes a byte modulo size() + 1, the extra index choosing a factory preset; the last
// five entries are markers that Reader::word replaces, matched by pointer.
const std::vector<const char*>& words()
{
    static const std::vector<const char*> list = {
        "", " ", "-", ".", "..", "../", "/", "\\", "~", "~/", "C:", "C:\\", "//", "\\\\server\\share",
        "User", "User/../..", "A/B", "A\\B", "Drums/Kicks", "..\\..", "/tmp", "/etc/passwd", ".json", ".varo-save-",
        "Keep", "notes.txt", "My Preset", " (edited)",
        "nan", "inf", "-inf", "1e999", "99999999999", "-2147483649", "0x10", " 42", "true", "yes", "false",
        "morph", "gain", "q", "drive", "Morph",
        "none", "tanh", "softclip", "hardclip", "tube",
        "https://", "http://", "mailto:", "example.org", "https://example.org/x", "http://127.0.0.1:8080/",
        "mailto:a@b.c", "HTTPS://EXAMPLE.ORG", "-https://example.org", "file:///etc/passwd", "javascript:alert(1)",
        "/usr/bin/xterm", "$(touch x)", "`id`", "\"", "'", "%2e%2e%2f", "?", "#", "@", ":",
        "time", "value", "curveType", "curveTension", "message", "source", "line", "column", "stack", "userAgent",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\x9b", "\xef\xbf\xbf", "\x01", "\x7f", "\xc2\x85", "\t\r\n",
        surrogateHigh, surrogateLow, sandboxWord, homeWord, presetsWord,
    };

    return list;
}

//==============================================================================
Reader::Reader (const uint8_t* d, size_t s, const Places& p) noexcept : data (d), size (s), places (p) {}

uint8_t Reader::byte() noexcept
{
    // Zero past the end: as a kind byte that is kVoid, and as a text piece count it gives an empty
    // text.
    return position < size ? data[position++] : 0;
}

// Little-endian: bytes (4) over 01 02 03 04 gives 0x04030201, with missing bytes read as zero.
uint64_t Reader::bytes (int count) noexcept
{
    uint64_t v = 0;

    for (int i = 0; i < count; ++i)
        v |= (uint64_t) byte() << (8 * i);

    return v;
}

Op Reader::next()
{
    Op op;
    const auto b = byte();

    if (b >= firstTickOp)
    {
        op.kind = Op::Kind::tick;
    }
    else if (b >= firstProcessOp)
    {
        op.kind = Op::Kind::process;
        // The low three bits give 1 to 8 blocks.
        op.blocks = (b & 7) + 1;
    }
    else
    {
        op.kind = Op::Kind::call;
        op.native = b % numNatives;
        // Gives 0 to maxArguments arguments.
        const int count = byte() % (maxArguments + 1);

        for (int i = 0; i < count; ++i)
            op.arguments.add (value (0));
    }

    return op;
}

juce::var Reader::value (int depth)
{
    switch (byte() % numKinds)
    {
        case kFalse: return false;
        case kTrue: return true;
        // Sign-extends, so byte 0xff gives -1.
        case kInt8: return (int) (int8_t) byte();
        case kInt32: return (int) (int32_t) (uint32_t) bytes (4);
        case kInt64: return (juce::int64) bytes (8);

        case kDouble:
        {
            const auto bits = bytes (8);
            double d;
            // Copies the bits unchanged, so NaNs with payloads, infinities and denormals all reach
            // the natives.
            std::memcpy (&d, &bits, sizeof (d));
            return d;
        }

        case kTableNumber:
        {
            const auto& table = numberTable();
            return table[byte() % table.size()];
        }

        case kText: return text (byte());
        case kWord: return word();

        case kArray:
        {
            // At maxDepth the count byte is still consumed but no elements are read, so the bytes
            // after it are read as the values that follow.
            const int count = byte() % maxCount;

            if (depth >= maxDepth)
                return {};

            juce::Array<juce::var> elements;

            for (int i = 0; i < count; ++i)
                elements.add (value (depth + 1));

            return elements;
        }

        case kObject:
        {
            const int count = byte() % maxCount;

            if (depth >= maxDepth)
                return {};

            auto* object = new juce::DynamicObject();
            const juce::var result (object);

            for (int i = 0; i < count; ++i)
            {
                // Keys are texts in the page's JSON; a number or switch reads as its JSON text (the
                // framework's own text of a NaN is undefined behaviour), anything else as "_".
                const auto keyValue = value (depth + 1);
                const auto scalar = ! (keyValue.isArray() || keyValue.isObject() || keyValue.isVoid());
                // For example the key value 3 becomes "3" and true becomes "true"; arrays, objects
                // and void give an empty text, stored as "_".
                auto key = keyValue.isString() ? keyValue.toString() : scalar ? juce::JSON::toString (keyValue, true) : juce::String();
                auto v = value (depth + 1);
                // setProperty replaces an existing key, so on duplicate keys the later value
                // stays.
                object->setProperty (key.isEmpty() ? juce::String ("_") : key, v);
            }

            return result;
        }

        case kVoid:
        default:
            return {};
    }
}

juce::String Reader::word()
{
    const auto& list = words();
    // With N words, index N selects a factory preset name using one more byte.
    const auto index = (size_t) byte() % (list.size() + 1);

    if (index == list.size())
    {
        const auto& names = places.factoryPresetNames;
        const auto which = byte();
        // The selector byte is consumed even when there are no names.
        return names.isEmpty() ? juce::String() : names[which % names.size()];
    }

    const auto* w = list[index];

    // Compared by pointer: only the entries holding these very constants match, not another string
    // with the same text.
    if (w == surrogateHigh || w == surrogateLow)
    {
        juce::MemoryOutputStream out;
        // 0xd800 is the first high and 0xdfff the last low surrogate, so the text holds a lone
        // surrogate half.
        appendCodePoint (out, w == surrogateHigh ? 0xd800 : 0xdfff);
        return out.toUTF8();
    }

    if (w == sandboxWord)
        return places.sandbox;

    if (w == homeWord)
        return places.home;

    if (w == presetsWord)
        return places.userPresets;

    return juce::String::fromUTF8 (w);
}

juce::String Reader::text (int pieces)
{
    juce::MemoryOutputStream out;

    auto fits = [this, &out] (size_t more)
    {
        // maxTextBytes limits this text, maxTotalTextBytes the running total over every text this
        // Reader has built, which text never resets.
        return out.getDataSize() + more <= (size_t) maxTextBytes && totalTextBytes + (int) more <= maxTotalTextBytes;
    };

    auto append = [this, &out] (const void* bytesToAdd, size_t count)
    {
        out.write (bytesToAdd, count);
        totalTextBytes += (int) count;
    };

    // A piece consumes its bytes even when it does not fit and is dropped.
    for (int i = 0; i < pieces && ! atEnd(); ++i)
    {
        const auto b = byte();

        if (b == 0)
        {
            // Three bytes modulo 0x10ffff plus one give 1 to 0x10ffff, never zero; Write stores c
            // - 1, so é (0xe9) is written 00 e8 00 00.
            const auto c = (juce::juce_wchar) (bytes (3) % 0x10ffff + 1);
            juce::MemoryOutputStream one;
            appendCodePoint (one, c);

            if (fits (one.getDataSize()))
                append (one.getData(), one.getDataSize());
        }
        else if (b < 0x80)
        {
            if (fits (1))
                append (&b, 1);
        }
        else if (b < 0xc0)
        {
            const auto w = word();
            const auto length = w.getNumBytesAsUTF8();

            if (fits (length))
                append (w.toRawUTF8(), length);
        }
        else
        {
            // Each round appends a copy of everything so far: "ab" with byte 0xc2 gives "abab",
            // then "abababab"; it stops on empty output or when the copy would not fit.
            for (int doubling = 0; doubling < (b & 0x1f); ++doubling)
            {
                const auto sofar = out.getDataSize();

                if (sofar == 0 || ! fits (sofar))
                    break;

                const juce::MemoryBlock copy (out.getData(), sofar);
                append (copy.getData(), copy.getSize());
            }
        }
    }

    return out.toUTF8();
}

//==============================================================================
namespace Write
{
    namespace
    {
        Bytes kind (Kind k) { return Bytes (1, (char) k); }

        Bytes little (uint64_t v, int count)
        {
            Bytes b;

            for (int i = 0; i < count; ++i)
                b += (char) ((v >> (8 * i)) & 0xff);

            return b;
        }

        /** The pieces of a UTF-8 text: ASCII characters as they are, others as code points. */
        Bytes characterPieces (const char* utf8, int& pieces)
        {
            Bytes b;
            auto p = juce::CharPointer_UTF8 (utf8);

            while (! p.isEmpty())
            {
                // ASCII stays one byte; any other character becomes a zero marker and three
                // little-endian bytes of c - 1, which Reader::text reads back as c.
                const auto c = p.getAndAdvance();

                if (c < 0x80)
                    b += (char) c;
                else
                    b += Bytes (1, '\0') + little ((uint64_t) c - 1, 3).substr (0, 3);

                ++pieces;
            }

            return b;
        }

        Bytes withCount (int count, const Bytes& body)
        {
            // Reader::text takes the count byte as is, so 255 is the largest.
            if (count > 255)
            {
                std::fprintf (stderr, "more than 255 pieces\n");
                std::abort();
            }

            return Bytes (1, (char) count) + body;
        }

        void checkCount (size_t count)
        {
            // The reader takes counts modulo maxCount, so 9 elements would read back as 0.
            if (count >= (size_t) maxCount)
            {
                std::fprintf (stderr, "more than %d elements\n", maxCount - 1);
                std::abort();
            }
        }

        Bytes wordBytes (int index) { return Bytes (1, (char) index); }
    } // namespace

    Bytes nothing() { return kind (kVoid); }
    Bytes boolean (bool b) { return kind (b ? kTrue : kFalse); }

    Bytes integer (int i)
    {
        // Values in -128..127 take two bytes; the rest take the five-byte int32 form.
        if (i >= -128 && i <= 127)
            return kind (kInt8) + Bytes (1, (char) (int8_t) i);

        return kind (kInt32) + little ((uint32_t) i, 4);
    }

    Bytes integer64 (juce::int64 i) { return kind (kInt64) + little ((uint64_t) i, 8); }

    Bytes number (double d)
    {
        uint64_t bits;
        std::memcpy (&bits, &d, sizeof (bits));
        return kind (kDouble) + little (bits, 8);
    }

    Bytes text (const char* utf8)
    {
        int pieces = 0;
        const auto body = characterPieces (utf8, pieces);
        return kind (kText) + withCount (pieces, body);
    }

    Bytes word (const char* w) { return kind (kWord) + wordBytes (wordIndex (w)); }

    Bytes factoryPreset (int index)
    {
        // Index words().size() is the extra value that makes Reader::word pick a factory preset,
        // and the next byte picks the name modulo their count.
        return kind (kWord) + wordBytes ((int) words().size()) + Bytes (1, (char) index);
    }

    // 0x80 falls in Reader::text's 0x80..0xbf range, which then reads a word index byte.
    Bytes pieceWord (const char* w) { return Bytes (1, (char) 0x80) + wordBytes (wordIndex (w)); }

    Bytes pieceText (const char* utf8)
    {
        int pieces = 0;
        return characterPieces (utf8, pieces);
    }

    // The low five bits give 0 to 31 doublings.
    Bytes pieceRepeat (int powerOfTwo) { return Bytes (1, (char) (0xc0 | (powerOfTwo & 0x1f))); }

    Bytes textOf (std::initializer_list<Bytes> pieces)
    {
        // Each piece given here may hold several (a character string): count them by reading.
        int count = 0;
        Bytes body;

        for (const auto& piece : pieces)
        {
            body += piece;
            const auto first = (uint8_t) piece[0];

            // 0x80 starts a pieceWord and 0xc0 or more a pieceRepeat; pieceText never starts with
            // either, since it begins with ASCII below 0x80 or a zero marker.
            if (first == 0x80)
                count += 1;
            else if (first >= 0xc0)
                count += 1;
            else
            {
                // A character string: one piece per character (a code point takes 4 bytes).
                for (size_t i = 0; i < piece.size(); i += (piece[i] == '\0' ? 4 : 1))
                    ++count;
            }
        }

        return kind (kText) + withCount (count, body);
    }

    Bytes array (std::initializer_list<Bytes> values)
    {
        checkCount (values.size());
        Bytes b = kind (kArray) + Bytes (1, (char) values.size());

        for (const auto& v : values)
            b += v;

        return b;
    }

    Bytes object (std::initializer_list<std::pair<const char*, Bytes>> properties)
    {
        checkCount (properties.size());
        Bytes b = kind (kObject) + Bytes (1, (char) properties.size());

        for (const auto& [key, v] : properties)
            b += text (key) + v;

        return b;
    }

    Bytes call (const char* native, std::initializer_list<Bytes> arguments)
    {
        // Reader::next takes this byte modulo numNatives.
        Bytes b (1, (char) nativeIndex (native));
        // Reader::next takes this count modulo maxArguments + 1.
        b += (char) arguments.size();

        for (const auto& a : arguments)
            b += a;

        return b;
    }

    // The low three bits hold blocks - 1, so 1 to 8 blocks can be written.
    Bytes process (int blocks) { return Bytes (1, (char) (firstProcessOp + ((blocks - 1) & 7))); }
    Bytes tick() { return Bytes (1, (char) firstTickOp); }
} // namespace Write
} // namespace VaroFuzz::NativeCalls
