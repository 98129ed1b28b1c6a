#pragma once

// The byte form of a sequence of native calls, as the natives target reads it and the seed tool
// writes it. Every byte string reads as some sequence (missing bytes read as zeros), so the fuzzer's
// mutations stay meaningful; the structure lets it build calls whose arguments have the right kinds.
//
//   input  := op*
//   op     := 0x00..0xEF  a call: native (byte % 71), argument count (byte % 12), the values
//           | 0xF0..0xF7  process (byte & 7) + 1 blocks of noise
//           | 0xF8..0xFF  a tick of the processor's timer, then the posted messages
//   value  := kind (byte % 12), then
//             0 void | 1 false | 2 true
//             3 int from 1 byte (signed) | 4 int from 4 bytes | 5 int64 from 8 bytes
//             6 double from its 8 bytes (NaN and infinities included) | 7 a number from a table (1 byte)
//             8 text: piece count (1 byte), pieces | 9 text of one word (word)
//             10 array: count (byte % 9), values | 11 object: count (byte % 9), (key value)*
//   key    := value, as text (a number or switch as its JSON text; other kinds and "" read "_")
//   piece  := 0x01..0x7F  that character
//           | 0x00        a code point from the next 3 bytes (1..0x10FFFF, lone surrogates included)
//           | 0x80..0xBF  a word (after this byte)
//           | 0xC0..0xFF  the text so far, repeated 2^(byte & 0x1F) times (capped)
//   word   := index (byte % (words + 1)); the last index is a factory preset name (1 more byte)
//
// Texts are built code point by code point, as the framework's JSON reader builds the page's
// strings; a lone surrogate is the malformed UTF-8 the page can send. Words include path-like texts,
// links, target ids, saturation names, the keys the natives read, and the paths of this process's
// private folders (the sandbox, its home, the user preset folder), so that a path that leads out of
// the user folder can be written and its effect seen.
//
// Nesting deeper than maxDepth reads as void; texts stop growing at maxTextBytes and an input's
// texts at maxTotalTextBytes.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace VaroFuzz::NativeCalls
{
constexpr int numNatives = 71;
constexpr int maxArguments = 11;
constexpr int maxDepth = 8;
constexpr int maxTextBytes = 1 << 16;
constexpr int maxTotalTextBytes = 1 << 18;

constexpr uint8_t firstProcessOp = 0xf0;
constexpr uint8_t firstTickOp = 0xf8;

/** The words, in index order; "@sandbox", "@home" and "@presets" stand for runtime paths. */
const std::vector<const char*>& words();

/** The paths the runtime words stand for. */
struct Places
{
    juce::String sandbox, home, userPresets;
    juce::StringArray factoryPresetNames;
};

struct Op
{
    enum class Kind { call, process, tick } kind = Kind::call;
    int native = 0;           // call
    int blocks = 0;           // process
    juce::Array<juce::var> arguments;
};

/** Reads ops one at a time. */
class Reader
{
public:
    Reader (const uint8_t* data, size_t size, const Places& places) noexcept;

    bool atEnd() const noexcept { return position >= size; }
    Op next();

private:
    uint8_t byte() noexcept;
    uint64_t bytes (int count) noexcept;
    juce::var value (int depth);
    juce::String text (int pieces);
    juce::String word();

    const uint8_t* data;
    size_t size;
    size_t position = 0;
    const Places& places;
    int totalTextBytes = 0;
};

//==============================================================================
/** Writes values and ops (the seed tool). */
namespace Write
{
    using Bytes = std::string;

    Bytes nothing();
    Bytes boolean (bool b);
    Bytes integer (int i);
    Bytes integer64 (juce::int64 i);
    Bytes number (double d);

    /** A text of UTF-8 characters, piece by piece (no words). */
    Bytes text (const char* utf8);

    /** One word of the list (by its text), or a factory preset by its index. */
    Bytes word (const char* w);
    Bytes factoryPreset (int index);

    /** A text of pieces, each a character string or a word. */
    Bytes textOf (std::initializer_list<Bytes> pieces);
    Bytes pieceWord (const char* w);
    Bytes pieceText (const char* utf8);
    Bytes pieceRepeat (int powerOfTwo);

    Bytes array (std::initializer_list<Bytes> values);
    Bytes object (std::initializer_list<std::pair<const char*, Bytes>> properties);

    /** A call of the native with this name. */
    Bytes call (const char* native, std::initializer_list<Bytes> arguments = {});
    Bytes process (int blocks);
    Bytes tick();
} // namespace Write
} // namespace VaroFuzz::NativeCalls
