#pragma once

#include <cstddef>
#include <cstdint>

// Little-endian fields of the binary files the tool checks (WAV headers, ELF modules), and reads
// of exact byte ranges from them.
namespace VaroHost
{
inline std::uint16_t le16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }
inline std::uint32_t le32 (const unsigned char* p) { return (std::uint32_t) le16 (p) | ((std::uint32_t) le16 (p + 2) << 16); }
inline std::uint64_t le64 (const unsigned char* p) { return (std::uint64_t) le32 (p) | ((std::uint64_t) le32 (p + 4) << 32); }

/** Reads exactly numBytes at offset, through interruptions; false at the end of the file, on an
    error, or for an offset beyond what the file system can address. */
bool readExactly (int fd, std::uint64_t offset, void* dest, size_t numBytes);
} // namespace VaroHost
