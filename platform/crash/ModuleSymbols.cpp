/*
 * Builds a lookup table from an ELF file's function symbols so that addresses in a module can be
 * named. fromFile reads the headers with bounds-checked reads, takes defined functions from the
 * full symbol table or else the dynamic one, and drops aliases. It demangles the names and packs
 * the entries and a name pool into one block, which find then binary-searches. findLoadedModule
 * walks the loaded objects for the one holding an address, with its mapped extent and build id.
 * prepareOwnModuleSymbols builds the table for this module once, checking the file's build id
 * against the one in memory. It then publishes the table through an atomic that
 * findOwnModuleFunction reads.
 */
#include "platform/crash/ModuleSymbols.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <mutex>
#include <new>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varo::Platform
{
namespace
{
    using Ehdr = ElfW (Ehdr);
    using Shdr = ElfW (Shdr);
    using Sym = ElfW (Sym);
    using Nhdr = ElfW (Nhdr);

    // Headers are copied straight into native structs without conversion, so only files matching
    // the running process's word size and byte order can be read.
    constexpr unsigned char hostClass = sizeof (void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char hostByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

    // Far above what any plug-in needs; a header claiming more is not believed.
    constexpr uint64_t maxSectionBytes = 256ull * 1024 * 1024;
    constexpr uint64_t maxSections = 1u << 20;
    constexpr uint64_t maxNoteBytes = 64 * 1024;

    // Holds a read-only descriptor and the size taken at open. Every read is checked against that
    // size, so offsets from a header cannot drive a read past the end. An unopenable, empty or
    // non-regular file leaves isOpen false.
    class ElfFileReader
    {
    public:
        explicit ElfFileReader (const char* path)
        {
            if (path == nullptr || path[0] == 0)
                return;

            // Retries the open when a signal interrupts it.
            do
                fd = open (path, O_RDONLY | O_CLOEXEC);
            while (fd < 0 && errno == EINTR);

            struct stat info {};

            if (fd >= 0 && fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size > 0)
                fileSize = (uint64_t) info.st_size;
        }

        ~ElfFileReader()
        {
            if (fd >= 0)
                close (fd);
        }

        bool isOpen() const noexcept { return fd >= 0 && fileSize > 0; }

        // Written as numBytes <= fileSize - offset so that no sum can overflow: offset 10 with
        // numBytes UINT64_MAX against size 100 fails instead of wrapping.
        bool contains (uint64_t offset, uint64_t numBytes) const noexcept
        {
            return offset <= fileSize && numBytes <= fileSize - offset;
        }

        bool read (uint64_t offset, void* destination, size_t numBytes) const noexcept
        {
            if (! contains (offset, numBytes))
                return false;

            auto* out = static_cast<unsigned char*> (destination);

            // pread may return fewer bytes than asked, so the loop resumes where it stopped; pread
            // also leaves the descriptor's position untouched.
            while (numBytes > 0)
            {
                const auto n = pread (fd, out, numBytes, (off_t) offset);

                if (n < 0 && errno == EINTR)
                    continue;

                // The file may have shrunk since fstat.
                if (n <= 0)
                    return false;

                out += n;
                offset += (uint64_t) n;
                numBytes -= (size_t) n;
            }

            return true;
        }

        // out's storage is reused across calls. limit caps the allocation whatever the file
        // claims, and a SHT_NOBITS section occupies no file bytes to read.
        bool readSection (const Shdr& section, std::vector<unsigned char>& out, uint64_t limit) const
        {
            // Checked before anything is allocated for it.
            if (section.sh_type == SHT_NOBITS || section.sh_size > limit || ! contains (section.sh_offset, section.sh_size))
                return false;

            out.resize ((size_t) section.sh_size);
            return read (section.sh_offset, out.data(), out.size());
        }

    private:
        int fd = -1;
        uint64_t fileSize = 0;
    };

    // alignment must be a power of two; alignUp (5, 4) is 8 and alignUp (8, 4) stays 8.
    uint64_t alignUp (uint64_t value, uint64_t alignment) noexcept
    {
        return (value + alignment - 1) & ~(alignment - 1);
    }

    // Notes are padded to 4 bytes, or to 8 in a segment or section aligned to 8.
    std::vector<uint8_t> findBuildIdNote (const unsigned char* notes, uint64_t numBytes, uint64_t alignment)
    {
        // Any other alignment, including 0, 1 or a nonsensical value, is treated as 4.
        alignment = alignment == 8 ? 8 : 4;
        uint64_t position = 0;

        // The subtraction cannot underflow: position only advances by amounts already checked
        // against the bytes left.
        while (numBytes - position >= sizeof (Nhdr))
        {
            Nhdr header;
            std::memcpy (&header, notes + position, sizeof (header));
            position += sizeof (header);

            // The 32-bit sizes are widened before rounding, so a size near UINT32_MAX cannot wrap
            // to a small value.
            const auto nameBytes = alignUp (header.n_namesz, alignment);
            const auto descBytes = alignUp (header.n_descsz, alignment);

            // The second test subtracts nameBytes only after the first has shown it fits, so
            // neither side underflows.
            if (nameBytes > numBytes - position || descBytes > numBytes - position - nameBytes)
                break;

            const auto* name = notes + position;
            const auto* desc = name + nameBytes;

            // The name must be the 4 bytes of "GNU" with its terminating NUL; the descriptor bytes
            // are the id itself.
            if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp (name, "GNU", 4) == 0)
                return std::vector<uint8_t> (desc, desc + header.n_descsz);

            position += nameBytes + descBytes;
        }

        return {};
    }

    // name points into the string table bytes, so a Candidate is valid only while that buffer
    // lives unresized.
    struct Candidate
    {
        uint64_t start;
        uint64_t size;
        const char* name;
        size_t nameLength;
    };

    // Reads only the first section of the given type; a malformed one ends the search with what
    // was gathered so far (nothing) rather than trying others. The buffers belong to the caller
    // because the candidates' names point into stringBytes.
    std::vector<Candidate> functionSymbols (const ElfFileReader& file, const std::vector<Shdr>& sections,
                                            uint32_t symbolTableType, std::vector<unsigned char>& symbolBytes,
                                            std::vector<unsigned char>& stringBytes)
    {
        std::vector<Candidate> result;

        for (const auto& section : sections)
        {
            if (section.sh_type != symbolTableType)
                continue;

            // sh_link names the symbol table's string table; it is checked against the section
            // count before indexing.
            if (section.sh_entsize != sizeof (Sym) || section.sh_link >= sections.size()
                || sections[section.sh_link].sh_type != SHT_STRTAB
                || ! file.readSection (section, symbolBytes, maxSectionBytes)
                || ! file.readSection (sections[section.sh_link], stringBytes, maxSectionBytes))
                return result;

            const auto numSymbols = symbolBytes.size() / sizeof (Sym);

            for (size_t i = 0; i < numSymbols; ++i)
            {
                Sym symbol;
                std::memcpy (&symbol, symbolBytes.data() + i * sizeof (Sym), sizeof (symbol));

                // Keeps only defined functions with a size. Undefined symbols and those in
                // reserved section indices have no code range in this file.
                if (ELF64_ST_TYPE (symbol.st_info) != STT_FUNC || symbol.st_size == 0
                    || symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= SHN_LORESERVE
                    || symbol.st_name >= stringBytes.size())
                    continue;

                const auto* name = reinterpret_cast<const char*> (stringBytes.data()) + symbol.st_name;
                const auto room = stringBytes.size() - symbol.st_name;
                // A name must end with a NUL inside the string table; unterminated and empty names
                // are skipped.
                const auto* end = static_cast<const char*> (std::memchr (name, 0, room));

                if (end == nullptr || end == name)
                    continue;

                result.push_back ({ (uint64_t) symbol.st_value, (uint64_t) symbol.st_size, name, (size_t) (end - name) });
            }

            return result;
        }

        return result;
    }

    // The name to show: demangled when it is a C++ name, cut to what a frame line may hold.
    void appendDisplayName (std::string& pool, const Candidate& symbol)
    {
        // Copied so that the demangler gets a NUL-terminated string.
        const std::string mangled (symbol.name, symbol.nameLength);
        const char* text = mangled.c_str();
        char* demangled = nullptr;

        // Only names starting with _Z are demangled, and on failure the mangled text is kept. The
        // demangler's result comes from malloc, hence the free below.
        if (mangled.compare (0, 2, "_Z") == 0)
        {
            int status = -1;
            demangled = abi::__cxa_demangle (text, nullptr, nullptr, &status);

            if (status == 0 && demangled != nullptr)
                text = demangled;
        }

        pool.append (text, std::min (std::strlen (text), maxSymbolNameBytes));
        std::free (demangled);
    }
} // namespace

//==============================================================================
std::unique_ptr<ModuleSymbolTable> ModuleSymbolTable::fromFile (const char* path, size_t maxTableBytes)
{
    try
    {
        const ElfFileReader file (path);

        if (! file.isOpen())
            return nullptr;

        Ehdr header;

        // Rejects anything that is not an ELF file for this process's class and byte order, and
        // any file without a section header table.
        if (! file.read (0, &header, sizeof (header))
            || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0
            || header.e_ident[EI_CLASS] != hostClass
            || header.e_ident[EI_DATA] != hostByteOrder
            || header.e_ident[EI_VERSION] != EV_CURRENT
            || header.e_shoff == 0
            || header.e_shentsize != sizeof (Shdr))
            return nullptr;

        uint64_t numSections = header.e_shnum;

        if (numSections == 0)
        {
            // More sections than the header's field holds: the count is in the first section header.
            Shdr first;

            if (! file.read (header.e_shoff, &first, sizeof (first)))
                return nullptr;

            numSections = first.sh_size;
        }

        // numSections is capped before it is multiplied by sizeof (Shdr), so neither the product
        // nor the vector below can grow unbounded.
        if (numSections == 0 || numSections > maxSections || ! file.contains (header.e_shoff, numSections * sizeof (Shdr)))
            return nullptr;

        std::vector<Shdr> sections ((size_t) numSections);

        if (! file.read (header.e_shoff, sections.data(), sections.size() * sizeof (Shdr)))
            return nullptr;

        std::vector<unsigned char> symbolBytes, stringBytes;
        // The full symbol table is preferred; a stripped file falls back to the dynamic symbols.
        auto symbols = functionSymbols (file, sections, SHT_SYMTAB, symbolBytes, stringBytes);

        if (symbols.empty())
            symbols = functionSymbols (file, sections, SHT_DYNSYM, symbolBytes, stringBytes);

        if (symbols.empty())
            return nullptr;

        // Aliases share a start: the largest range is kept, the first name in the file for it.
        std::stable_sort (symbols.begin(), symbols.end(), [] (const Candidate& a, const Candidate& b)
        {
            // Ties on start are ordered largest size first, and stable_sort keeps file order among
            // equal sizes. For example, (0x100, 16, a) and (0x100, 32, b) sort b first, and unique
            // then drops a.
            return a.start != b.start ? a.start < b.start : a.size > b.size;
        });

        symbols.erase (std::unique (symbols.begin(), symbols.end(), [] (const Candidate& a, const Candidate& b)
        {
            return a.start == b.start;
        }), symbols.end());

        const auto entryBytes = symbols.size() * sizeof (Entry);

        // maxTableBytes covers the entries and the name pool together: the entries are checked
        // here, and the growing pool after each name.
        if (entryBytes >= maxTableBytes)
            return nullptr;

        std::vector<Entry> entries;
        entries.reserve (symbols.size());
        std::string pool;

        for (const auto& symbol : symbols)
        {
            const auto offset = pool.size();
            appendDisplayName (pool, symbol);

            // The cap on pool.size() keeps every offset and length within the entries' 32-bit
            // fields.
            if (entryBytes + pool.size() > maxTableBytes || pool.size() > UINT32_MAX)
                return nullptr;

            entries.push_back ({ symbol.start, symbol.size, (uint32_t) offset, (uint32_t) (pool.size() - offset) });
        }

        // One allocation holds the entries followed by the name pool, with entries and names
        // pointing into it. Names are packed without terminators, so each is known only by its
        // length.
        std::unique_ptr<ModuleSymbolTable> table (new ModuleSymbolTable());
        table->block.reset (new unsigned char[entryBytes + pool.size()]);
        std::memcpy (table->block.get(), entries.data(), entryBytes);
        std::memcpy (table->block.get() + entryBytes, pool.data(), pool.size());
        table->entries = reinterpret_cast<const Entry*> (table->block.get());
        table->names = reinterpret_cast<const char*> (table->block.get() + entryBytes);
        table->numEntries = entries.size();

        std::vector<unsigned char> noteBytes;

        // The build id comes from the first note section holding one; a note section over
        // maxNoteBytes is skipped.
        for (const auto& section : sections)
        {
            if (section.sh_type == SHT_NOTE && file.readSection (section, noteBytes, maxNoteBytes))
            {
                table->buildId = findBuildIdNote (noteBytes.data(), noteBytes.size(), section.sh_addralign);

                if (! table->buildId.empty())
                    break;
            }
        }

        return table;
    }
    catch (...)
    {
        // Out of memory: the stack is named by dladdr alone.
        return nullptr;
    }
}

ModuleSymbolTable::~ModuleSymbolTable() = default;

// An index past the end yields a default Function instead of a read out of range.
ModuleSymbolTable::Function ModuleSymbolTable::operator[] (size_t index) const noexcept
{
    if (index >= numEntries)
        return {};

    const auto& e = entries[index];
    return { e.start, e.size, names + e.nameOffset, e.nameLength };
}

// Entries are sorted by start. With starts 0x100, 0x200 and 0x300 and offset 0x250, the search
// ends with low at 2, and the step back tests the entry at 0x200.
bool ModuleSymbolTable::find (uint64_t offset, Function& result) const noexcept
{
    // The first entry that starts after the offset.
    size_t low = 0, high = numEntries;

    while (low < high)
    {
        const auto middle = low + (high - low) / 2;

        if (entries[middle].start <= offset)
            low = middle + 1;
        else
            high = middle;
    }

    // A function may lie inside a larger one (a nested alias); a few steps back find the outer one.
    constexpr size_t maxStepsBack = 8;

    // At most 8 entries are tried, so an offset inside no function's range costs a bounded amount
    // and returns false.
    for (size_t i = low, steps = 0; i > 0 && steps < maxStepsBack; --i, ++steps)
    {
        const auto& e = entries[i - 1];

        // Every entry before low starts at or below offset, so this unsigned difference is the
        // distance into the function, and no start + size sum can overflow.
        if (offset - e.start < e.size)
        {
            result = { e.start, e.size, names + e.nameOffset, e.nameLength };
            return true;
        }
    }

    return false;
}

//==============================================================================
std::optional<LoadedModule> findLoadedModule (const void* address)
{
    struct Search
    {
        uintptr_t address;
        std::optional<LoadedModule> found;
    } search { reinterpret_cast<uintptr_t> (address), std::nullopt };

    // dl_iterate_phdr calls this for each loaded object until it returns nonzero; the captureless
    // lambda gets its state through the context pointer.
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* context) -> int
    {
        auto& s = *static_cast<Search*> (context);
        uintptr_t start = UINTPTR_MAX, end = 0;
        bool holdsAddress = false;

        for (int i = 0; i < info->dlpi_phnum; ++i)
        {
            const auto& segment = info->dlpi_phdr[i];

            if (segment.p_type != PT_LOAD)
                continue;

            // Segment addresses are relative to the object's load address. start and end span all
            // PT_LOAD segments, gaps between them included.
            const auto segmentStart = (uintptr_t) (info->dlpi_addr + segment.p_vaddr);
            const auto segmentEnd = segmentStart + (uintptr_t) segment.p_memsz;
            start = std::min (start, segmentStart);
            end = std::max (end, segmentEnd);
            holdsAddress = holdsAddress || (s.address >= segmentStart && s.address < segmentEnd);
        }

        if (! holdsAddress)
            return 0;

        LoadedModule module;
        // The main program is listed with an empty name, so its file is reached through
        // /proc/self/exe.
        const bool isProgram = info->dlpi_name == nullptr || info->dlpi_name[0] == 0;
        module.path = isProgram ? "/proc/self/exe" : info->dlpi_name;
        module.loadBias = (uintptr_t) info->dlpi_addr;
        module.start = start;
        module.end = end;

        for (int i = 0; i < info->dlpi_phnum && module.buildId.empty(); ++i)
        {
            const auto& segment = info->dlpi_phdr[i];

            // The build id is read from the note segment as mapped in memory, so it describes what
            // is loaded rather than what is on disk now.
            if (segment.p_type == PT_NOTE && segment.p_memsz <= maxNoteBytes)
                module.buildId = findBuildIdNote (reinterpret_cast<const unsigned char*> (info->dlpi_addr + segment.p_vaddr),
                                                  segment.p_memsz, segment.p_align);
        }

        s.found = std::move (module);
        return 1;
    }, &search);

    return search.found;
}

//==============================================================================
namespace
{
    // Filled at most once by prepareOwnModuleSymbols: owned keeps the table alive, while table is
    // the pointer that readers load.
    struct OwnModuleSymbols
    {
        // The handler reads the extent only after it has seen the table, which is stored last.
        std::atomic<const ModuleSymbolTable*> table { nullptr };
        uintptr_t loadBias = 0, start = 0, end = 0;
        std::unique_ptr<ModuleSymbolTable> owned;
        std::once_flag built;

        // Clears the published pointer before owned is destroyed, so a reader after static
        // destruction sees null rather than a freed table.
        ~OwnModuleSymbols()
        {
            table.store (nullptr, std::memory_order_release);
        }
    };

    OwnModuleSymbols ownModule;
} // namespace

void prepareOwnModuleSymbols()
{
    // call_once runs the build at most once across threads. Until it has succeeded,
    // findOwnModuleFunction finds nothing.
    std::call_once (ownModule.built, []
    {
        try
        {
            // This function's own address locates the module that holds this code.
            const auto module = findLoadedModule (reinterpret_cast<const void*> (&prepareOwnModuleSymbols));

            if (! module.has_value())
                return;

            auto table = ModuleSymbolTable::fromFile (module->path.c_str());

            // A differing build id means the file on disk is not the one loaded, so its symbols
            // would name the wrong code; nothing is published. A module without a build id is
            // accepted unchecked.
            if (table == nullptr || (! module->buildId.empty() && table->getBuildId() != module->buildId))
                return;

            ownModule.loadBias = module->loadBias;
            ownModule.start = module->start;
            ownModule.end = module->end;
            ownModule.owned = std::move (table);
            // Stored last with release ordering, after the extent fields, pairing with the acquire
            // load in findOwnModuleFunction.
            ownModule.table.store (ownModule.owned.get(), std::memory_order_release);
        }
        catch (...)
        {
            // Out of memory: frames are named by dladdr alone.
        }
    });
}

const char* findOwnModuleFunction (uintptr_t address, size_t& nameLength) noexcept
{
    const auto* table = ownModule.table.load (std::memory_order_acquire);

    // Addresses outside the module's mapped span are refused before any lookup.
    if (table == nullptr || address < ownModule.start || address >= ownModule.end)
        return nullptr;

    ModuleSymbolTable::Function function;

    // The table holds file addresses, so the load bias is subtracted: with bias 0x7f0000000000 and
    // address 0x7f0000001234, the lookup offset is 0x1234.
    if (! table->find ((uint64_t) (address - ownModule.loadBias), function))
        return nullptr;

    // The returned name has no terminating NUL in the table; its length comes back through
    // nameLength.
    nameLength = function.nameLength;
    return function.name;
}
} // namespace Varo::Platform
