/*
 * Builds zip archives byte by byte in memory: each add call appends an Entry, and build lays out
 * whole entries' local headers and data, then the central directory, then any truncated entries,
 * and ends with the end-of-directory record. A first pass over the items computes every offset in
 * the same order the writing pass uses, so each directory record points exactly at its local
 * header. writeTo saves the result. Names go in as stored bytes with the flag word zero, so a
 * reader gets no UTF-8 marker with them.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace VaroTest
{
/** Writes small zip files by hand, so a test can store names exactly as it wants them (back-slash
    separators, bytes that are not UTF-8) and damage an entry on purpose. Entries are stored
    uncompressed unless deflated is set. */
class ZipFixture
{
public:
    // One entry as build writes it; data is always the uncompressed content, from which the CRC
    // and the declared uncompressed size are taken.
    struct Entry
    {
        std::string name;         // stored bytes of the name
        std::string data;
        // When set, build stores the raw-deflated data with method 8; CRC and uncompressed size
        // still come from data.
        bool deflated = false;
        bool truncated = false;   // the entry claims more data than the file holds
    };

    // Returns the fixture so calls chain, as in add ("a", "x").add ("b", "y"); a repeated name is
    // kept as a second entry.
    ZipFixture& add (std::string name, std::string data)
    {
        entries.push_back ({ std::move (name), std::move (data) });
        return *this;
    }

    ZipFixture& addDeflated (std::string name, std::string data)
    {
        entries.push_back ({ std::move (name), std::move (data), true });
        return *this;
    }

    // Both the local header and the directory record of this entry claim 1000 bytes more than it
    // holds.
    ZipFixture& addTruncated (std::string name, std::string data)
    {
        entries.push_back ({ std::move (name), std::move (data), false, true });
        return *this;
    }

    juce::MemoryBlock build() const
    {
        // Whole entries first, then the directory, then truncated entries: the data a truncated
        // entry declares runs past the end of the file.
        std::vector<const Entry*> order;
        // Within each group the entries keep the order they were added in.
        for (auto& e : entries) if (! e.truncated) order.push_back (&e);
        for (auto& e : entries) if (e.truncated) order.push_back (&e);

        // payload is what follows the local header; stored and size are the compressed and
        // uncompressed sizes as declared.
        struct Item { const Entry* entry; std::string payload; juce::uint32 crc, stored, size; juce::int64 offset; };
        std::vector<Item> items;
        for (auto* e : order)
        {
            Item item { e, e->data, crcOf (e->data), 0, 0, 0 };
            if (e->deflated)
            {
                juce::MemoryOutputStream compressed;
                {
                    // Level 9; negative window bits give raw deflate with no zlib header, the form
                    // a method-8 zip entry holds.
                    juce::GZIPCompressorOutputStream zip (compressed, 9, -15);
                    zip.write (e->data.data(), e->data.size());
                }
                item.payload.assign (static_cast<const char*> (compressed.getData()), compressed.getDataSize());
            }
            // A plain truncated entry with data "abc" declares 1003 for both sizes while only 3
            // bytes follow its header.
            item.stored = (juce::uint32) item.payload.size() + (e->truncated ? 1000u : 0u);
            item.size = (juce::uint32) e->data.size() + (e->truncated ? 1000u : 0u);
            items.push_back (std::move (item));
        }

        juce::int64 position = 0, directoryOffset = 0, directorySize = 0;
        for (auto& item : items)
            if (! item.entry->truncated)
            {
                item.offset = position;
                // 30 fixed header bytes plus name plus payload: add ("a.txt", "hello") takes 40,
                // so the directory then starts at 40.
                position += 30 + (juce::int64) item.entry->name.size() + (juce::int64) item.payload.size();
            }
        directoryOffset = position;
        for (auto& item : items)
            directorySize += 46 + (juce::int64) item.entry->name.size();
        position += directorySize;
        for (auto& item : items)
            if (item.entry->truncated)
            {
                // Truncated headers sit after the directory, so only the 22-byte end record
                // follows their data and the 1000 extra bytes they claim run past the end of the
                // file.
                item.offset = position;
                position += 30 + (juce::int64) item.entry->name.size() + (juce::int64) item.payload.size();
            }

        juce::MemoryOutputStream out;
        const auto writeLocal = [&out] (const Item& item)
        {
            // Signature, version 20, flags 0, method, fixed time and date fields, CRC, both sizes,
            // name length, no extra field.
            out.writeInt (0x04034b50);
            out.writeShort (20); out.writeShort (0); out.writeShort (item.entry->deflated ? 8 : 0);
            out.writeShort (0); out.writeShort (0x21);
            out.writeInt ((int) item.crc); out.writeInt ((int) item.stored); out.writeInt ((int) item.size);
            out.writeShort ((short) item.entry->name.size()); out.writeShort (0);
            out.write (item.entry->name.data(), item.entry->name.size());
            out.write (item.payload.data(), item.payload.size());
        };

        for (auto& item : items)
            if (! item.entry->truncated)
                writeLocal (item);

        for (auto& item : items)
        {
            // Adds version-made-by, comment length, disk number, attributes and the local header
            // offset computed above.
            out.writeInt (0x02014b50);
            out.writeShort (20); out.writeShort (20); out.writeShort (0); out.writeShort (item.entry->deflated ? 8 : 0);
            out.writeShort (0); out.writeShort (0x21);
            out.writeInt ((int) item.crc); out.writeInt ((int) item.stored); out.writeInt ((int) item.size);
            out.writeShort ((short) item.entry->name.size()); out.writeShort (0); out.writeShort (0);
            out.writeShort (0); out.writeShort (0); out.writeInt (0);
            out.writeInt ((int) item.offset);
            out.write (item.entry->name.data(), item.entry->name.size());
        }

        for (auto& item : items)
            if (item.entry->truncated)
                writeLocal (item);

        // Disk numbers 0, the entry count for this disk and in all, directory size and offset, no
        // comment.
        out.writeInt (0x06054b50);
        out.writeShort (0); out.writeShort (0);
        out.writeShort ((short) items.size()); out.writeShort ((short) items.size());
        out.writeInt ((int) directorySize); out.writeInt ((int) directoryOffset);
        out.writeShort (0);
        return out.getMemoryBlock();
    }

    juce::File writeTo (const juce::File& file) const
    {
        file.getParentDirectory().createDirectory();
        const auto data = build();
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }

private:
    // Bitwise CRC-32: start all ones, for each byte shift eight times, xoring the polynomial when
    // the low bit was set (0u - (crc & 1u) is all ones or zero), then invert. An empty string
    // gives 0.
    static juce::uint32 crcOf (const std::string& s)
    {
        juce::uint32 crc = 0xffffffff;
        for (char ch : s)
        {
            crc ^= (juce::uint8) ch;
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

    std::vector<Entry> entries;
};
} // namespace VaroTest
