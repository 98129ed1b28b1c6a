#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Varo::Platform
{
/** Names in a crash stack are cut to this many bytes, so that 64 frames always fit the report. */
constexpr size_t maxSymbolNameBytes = 900;

/** The functions of one ELF file, from its .symtab (its .dynsym when it has none): each one's start
    relative to the load bias, its size and its demangled name, sorted by start. Built while it is
    still safe to allocate; the entries and the names then live in one block that nothing changes,
    so that a signal handler can search it. Hidden functions are named too, which dladdr cannot do. */
class ModuleSymbolTable
{
public:
    static constexpr size_t defaultMaxTableBytes = 16 * 1024 * 1024;

    struct Function
    {
        uint64_t start = 0;
        uint64_t size = 0;
        const char* name = nullptr;   // not terminated: nameLength bytes
        size_t nameLength = 0;
    };

    /** Null when the file cannot be read, is no ELF file of this machine's class and byte order,
        is malformed, names no function, or its table would take more than maxTableBytes. Reads
        only the section headers, the symbol and string tables and the notes, checking every
        offset and size against the file; never throws. */
    static std::unique_ptr<ModuleSymbolTable> fromFile (const char* path, size_t maxTableBytes = defaultMaxTableBytes);

    ~ModuleSymbolTable();

    size_t size() const noexcept { return numEntries; }
    Function operator[] (size_t index) const noexcept;

    /** The function whose range holds the offset (an address less the load bias). Allocates
        nothing and takes no lock: async-signal-safe. */
    bool find (uint64_t offset, Function& result) const noexcept;

    /** The file's GNU build ID; empty when it has none. */
    const std::vector<uint8_t>& getBuildId() const noexcept { return buildId; }

    struct Entry
    {
        uint64_t start;
        uint64_t size;
        uint32_t nameOffset;
        uint32_t nameLength;
    };

private:
    ModuleSymbolTable() = default;

    std::unique_ptr<unsigned char[]> block;
    const Entry* entries = nullptr;
    const char* names = nullptr;
    size_t numEntries = 0;
    std::vector<uint8_t> buildId;

    ModuleSymbolTable (const ModuleSymbolTable&) = delete;
    ModuleSymbolTable& operator= (const ModuleSymbolTable&) = delete;
};

/** A loaded ELF object as the dynamic linker sees it. */
struct LoadedModule
{
    std::string path;           // the file it came from; "/proc/self/exe" for the program itself
    uintptr_t loadBias = 0;     // added to the file's addresses
    uintptr_t start = 0;        // extent of its loaded segments: [start, end)
    uintptr_t end = 0;
    std::vector<uint8_t> buildId;
};

/** The loaded object one of whose segments holds the address. */
std::optional<LoadedModule> findLoadedModule (const void* address);

/** Builds the table of the module that holds this code, once per process (later calls do nothing).
    A file whose build ID differs from the loaded one (replaced on disk since) gives no table, and
    frames are then named by dladdr alone. Call before a crash can happen: it allocates and reads. */
void prepareOwnModuleSymbols();

/** The name of the function of this code's module that holds the address, or null when no table
    was built or the address lies outside the module. Async-signal-safe. */
const char* findOwnModuleFunction (uintptr_t address, size_t& nameLength) noexcept;
} // namespace Varo::Platform
