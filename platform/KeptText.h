#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>

namespace Varo::Platform
{
/** What a state or a preset from outside may make the plug-in keep without understanding it (unknown
    attributes of a saved state, unknown keys of a modulation state): at most this many items, taking
    at most this many bytes in a saved state, in all. Whatever comes after is not kept. */
inline constexpr int maxKeptUnknownItems = 64;
inline constexpr size_t maxKeptUnknownBytes = 64 * 1024;

/** Texts read from outside that the plug-in keeps and writes back: a preset's name (in a preset, in
    a saved state) and a category folder's name, and a modulation target's id. */
inline constexpr size_t maxNameBytes = 1024;
inline constexpr size_t maxIdBytes = 256;

/** The bytes text takes as an attribute value in a saved state (JUCE's XML writer turns every
    character outside printable ASCII, and & " < > ` ^, into an entity: U+0001 takes four bytes, a
    character above U+FFFF up to ten). Counting stops once the size is above limit. */
size_t savedTextSize (const juce::String& text, size_t limit = std::numeric_limits<size_t>::max()) noexcept;

/** The fewest bytes a JSON value can take when written: the UTF-8 bytes of its texts and property
    names, a byte for each other value. Counting stops once the size is above limit, so a value holding
    a huge text is turned down without writing it. */
size_t leastJsonSize (const juce::var& value, size_t limit) noexcept;

/** The room left for what is kept without being understood: each item is taken while it fits, in
    the order met; the others are counted and not kept. */
class KeptBudget
{
public:
    /** True, and the room taken, when one more item of this many bytes fits. */
    bool take (size_t bytes) noexcept;

    /** Counts an item that was turned down before its size was known exactly. */
    void refuse() noexcept { ++notKept; }

    size_t bytesLeft() const noexcept { return itemsLeft > 0 ? bytes : 0; }
    int itemsNotKept() const noexcept { return notKept; }

private:
    int itemsLeft = maxKeptUnknownItems;
    size_t bytes = maxKeptUnknownBytes;
    int notKept = 0;
};
} // namespace Varo::Platform
