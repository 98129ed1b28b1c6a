#include "CrashTestSupport.h"

#include "crash/CrashReporter.h"
#include "platform/crash/ModuleSymbols.h"
#include "platform/crash/StackTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace
{
using Varo::Platform::ModuleSymbolTable;
using VaroTest::TempFolder;

// A local symbol: dladdr never names it, whatever the program exports.
__attribute__ ((noinline)) int localFunctionForSymbolTest (int x)
{
    asm volatile ("");
    return x * 3 + 1;
}

juce::String nameOf (const ModuleSymbolTable::Function& function)
{
    return juce::String::fromUTF8 (function.name, (int) function.nameLength);
}

const Varo::Platform::LoadedModule& thisProgram()
{
    static const auto module = Varo::Platform::findLoadedModule (reinterpret_cast<const void*> (&localFunctionForSymbolTest));
    return module.value();
}

TEST (ModuleSymbols, TheTestProgramsTableIsSortedAndMatchesTheLoadedFile)
{
    const auto& program = thisProgram();
    EXPECT_EQ (program.path, "/proc/self/exe");
    EXPECT_LT (program.start, program.end);

    const auto table = ModuleSymbolTable::fromFile (program.path.c_str());
    ASSERT_NE (table, nullptr);
    EXPECT_GT (table->size(), 1000u);
    EXPECT_FALSE (program.buildId.empty());
    EXPECT_EQ (table->getBuildId(), program.buildId);

    for (size_t i = 0; i < table->size(); ++i)
    {
        const auto f = (*table)[i];
        ASSERT_GT (f.size, 0u);
        ASSERT_GT (f.nameLength, 0u);
        ASSERT_LE (f.nameLength, Varo::Platform::maxSymbolNameBytes);
        ASSERT_EQ (std::memchr (f.name, 0, f.nameLength), nullptr) << i;

        if (i > 0)
        {
            ASSERT_LT ((*table)[i - 1].start, f.start) << i;
        }
    }
}

struct KnownFunction
{
    const void* address;
    const char* name;
};

TEST (ModuleSymbols, LookupGivesTheFunctionThatHoldsTheAddress)
{
    const auto& program = thisProgram();
    const auto table = ModuleSymbolTable::fromFile (program.path.c_str());
    ASSERT_NE (table, nullptr);

    const KnownFunction known[] = {
        { reinterpret_cast<const void*> (&localFunctionForSymbolTest),
          "(anonymous namespace)::localFunctionForSymbolTest(int)" },
        { reinterpret_cast<const void*> (&Varo::Platform::appendStackFrameLines),
          "Varo::Platform::appendStackFrameLines(Varo::Platform::SignalSafeBuffer&, void* const*, int)" },
        { reinterpret_cast<const void*> (&Varo::CrashReporter::getExceptionName),
          "Varo::CrashReporter::getExceptionName(unsigned int)" },
        { reinterpret_cast<const void*> (&Varo::Platform::ModuleSymbolTable::fromFile),
          "Varo::Platform::ModuleSymbolTable::fromFile(char const*, unsigned long)" },
    };

    for (const auto& k : known)
    {
        SCOPED_TRACE (k.name);
        const auto offset = (uint64_t) (reinterpret_cast<uintptr_t> (k.address) - program.loadBias);

        ModuleSymbolTable::Function entry;
        ASSERT_TRUE (table->find (offset, entry));
        EXPECT_EQ (nameOf (entry), k.name);
        EXPECT_EQ (entry.start, offset);

        for (const auto inside : { offset + 1, offset + entry.size / 2, offset + entry.size - 1 })
        {
            ModuleSymbolTable::Function found;
            ASSERT_TRUE (table->find (inside, found));
            EXPECT_EQ (found.start, offset);
        }

        ModuleSymbolTable::Function after;
        EXPECT_FALSE (table->find (offset + entry.size, after) && after.start == offset);
    }

    ModuleSymbolTable::Function none;
    EXPECT_FALSE (table->find (0, none));
    EXPECT_FALSE (table->find (UINT64_MAX, none));
}

TEST (ModuleSymbols, TheTableFitsItsSizeLimitOrIsNotBuilt)
{
    const auto& path = thisProgram().path;
    EXPECT_EQ (ModuleSymbolTable::fromFile (path.c_str(), 4096), nullptr);
    EXPECT_NE (ModuleSymbolTable::fromFile (path.c_str(), ModuleSymbolTable::defaultMaxTableBytes), nullptr);
}

TEST (ModuleSymbols, WhatIsNoElfFileGivesNoTable)
{
    TempFolder temp;
    const auto empty = temp.get().getChildFile ("empty");
    ASSERT_TRUE (empty.create());
    const auto path = empty.getFullPathName().toStdString();

    for (const char* p : { (const char*) nullptr, "", "/", "/nonexistent/varo-module", path.c_str() })
        EXPECT_EQ (ModuleSymbolTable::fromFile (p), nullptr) << (p != nullptr ? p : "null");
}

//==============================================================================
using Ehdr = ElfW (Ehdr);
using Shdr = ElfW (Shdr);
using Sym = ElfW (Sym);

/** A private copy of the test program that a test may damage, with its own layout read back. */
class ProgramCopy
{
public:
    ProgramCopy()
    {
        file = temp.get().getChildFile ("program");
        EXPECT_TRUE (juce::File (thisProgram().path).copyFileTo (file));
        path = file.getFullPathName().toStdString();
        fd = open (path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE (fd, 0);

        fileSize = (uint64_t) file.getSize();
        readAt (0, &header, sizeof (header));
        sections.resize (header.e_shnum);
        readAt (header.e_shoff, sections.data(), sections.size() * sizeof (Shdr));
    }

    ~ProgramCopy()
    {
        if (fd >= 0)
            close (fd);
    }

    void readAt (uint64_t offset, void* data, size_t size) const
    {
        EXPECT_EQ (pread (fd, data, size, (off_t) offset), (ssize_t) size);
    }

    void writeAt (uint64_t offset, const void* data, size_t size) const
    {
        EXPECT_EQ (pwrite (fd, data, size, (off_t) offset), (ssize_t) size);
    }

    size_t indexOfSection (uint32_t type) const
    {
        for (size_t i = 0; i < sections.size(); ++i)
            if (sections[i].sh_type == type)
                return i;

        ADD_FAILURE() << "no section of type " << type;
        return 0;
    }

    uint64_t sectionHeaderOffset (size_t index) const { return header.e_shoff + index * sizeof (Shdr); }

    std::unique_ptr<ModuleSymbolTable> table() const { return ModuleSymbolTable::fromFile (path.c_str()); }

    TempFolder temp;
    juce::File file;
    std::string path;
    int fd = -1;
    uint64_t fileSize = 0;
    Ehdr header {};
    std::vector<Shdr> sections;
};

TEST (ModuleSymbols, ATruncatedCopyGivesNoTable)
{
    ProgramCopy copy;
    ASSERT_NE (copy.table(), nullptr);

    const auto& symtab = copy.sections[copy.indexOfSection (SHT_SYMTAB)];
    const auto& strtab = copy.sections[symtab.sh_link];

    // The section headers come last in the file: every cut loses some of them.
    uint64_t lengths[] = {
        copy.fileSize - 1,
        copy.header.e_shoff + sizeof (Shdr) * 3 / 2,
        copy.header.e_shoff,
        strtab.sh_offset + strtab.sh_size - 1,
        strtab.sh_offset + strtab.sh_size / 2,
        symtab.sh_offset + symtab.sh_size / 2 + 5,
        symtab.sh_offset,
        copy.fileSize / 2,
        sizeof (Ehdr),
        sizeof (Ehdr) - 1,
        17,
        4,
        1,
    };

    // Longest first, so that one copy serves every length.
    std::sort (std::begin (lengths), std::end (lengths), std::greater<>());

    for (const auto length : lengths)
    {
        SCOPED_TRACE (length);
        ASSERT_EQ (ftruncate (copy.fd, (off_t) length), 0);
        EXPECT_EQ (copy.table(), nullptr);
    }
}

enum class Outcome
{
    noTable,
    exportedOnly,   // from .dynsym, the symbol table being unusable
    wholeTable      // but for the one damaged name
};

struct Damage
{
    const char* what;
    std::function<void (ProgramCopy&)> apply;
    Outcome outcome;
};

template <typename Value>
void patchSectionField (ProgramCopy& copy, size_t index, size_t fieldOffset, Value value)
{
    copy.writeAt (copy.sectionHeaderOffset (index) + fieldOffset, &value, sizeof (value));
}

TEST (ModuleSymbols, ADamagedCopyGivesNoTableOrWhatRemainsUsable)
{
    const auto symtab = [] (const ProgramCopy& c) { return c.indexOfSection (SHT_SYMTAB); };
    const auto strtab = [] (const ProgramCopy& c) { return (size_t) c.sections[c.indexOfSection (SHT_SYMTAB)].sh_link; };

    const Damage cases[] = {
        { "not this machine's class", [] (ProgramCopy& c)
            { const unsigned char other = sizeof (void*) == 8 ? ELFCLASS32 : ELFCLASS64; c.writeAt (EI_CLASS, &other, 1); }, Outcome::noTable },
        { "section headers past the end", [] (ProgramCopy& c)
            { const auto v = (decltype (Ehdr::e_shoff)) c.fileSize; c.writeAt (offsetof (Ehdr, e_shoff), &v, sizeof (v)); }, Outcome::noTable },
        { "section header offset that wraps", [] (ProgramCopy& c)
            { const auto v = (decltype (Ehdr::e_shoff)) -16; c.writeAt (offsetof (Ehdr, e_shoff), &v, sizeof (v)); }, Outcome::noTable },
        { "too many sections", [] (ProgramCopy& c)
            { const decltype (Ehdr::e_shnum) v = 0xfeff; c.writeAt (offsetof (Ehdr, e_shnum), &v, sizeof (v)); }, Outcome::noTable },
        { "wrong section header size", [] (ProgramCopy& c)
            { const decltype (Ehdr::e_shentsize) v = 7; c.writeAt (offsetof (Ehdr, e_shentsize), &v, sizeof (v)); }, Outcome::noTable },
        // A symbol table that cannot be read leaves the exported symbols of .dynsym.
        { "symbol table past the end", [=] (ProgramCopy& c)
            { patchSectionField (c, symtab (c), offsetof (Shdr, sh_offset), (decltype (Shdr::sh_offset)) c.fileSize); }, Outcome::exportedOnly },
        { "symbol table size that wraps", [=] (ProgramCopy& c)
            { patchSectionField (c, symtab (c), offsetof (Shdr, sh_size), (decltype (Shdr::sh_size)) -8); }, Outcome::exportedOnly },
        { "string table link out of range", [=] (ProgramCopy& c)
            { patchSectionField (c, symtab (c), offsetof (Shdr, sh_link), (decltype (Shdr::sh_link)) 0xffff); }, Outcome::exportedOnly },
        { "symbol entry size", [=] (ProgramCopy& c)
            { patchSectionField (c, symtab (c), offsetof (Shdr, sh_entsize), (decltype (Shdr::sh_entsize)) 3); }, Outcome::exportedOnly },
        { "string table larger than the file", [=] (ProgramCopy& c)
            { patchSectionField (c, strtab (c), offsetof (Shdr, sh_size), (decltype (Shdr::sh_size)) c.fileSize); }, Outcome::exportedOnly },
        { "names past the string table", [=] (ProgramCopy& c)
            {
                const auto& s = c.sections[symtab (c)];

                for (uint64_t at = s.sh_offset; at + sizeof (Sym) <= s.sh_offset + s.sh_size; at += sizeof (Sym))
                {
                    const decltype (Sym::st_name) name = 0xfffffff0;
                    c.writeAt (at + offsetof (Sym, st_name), &name, sizeof (name));
                }
            }, Outcome::exportedOnly },
        { "string table without its last terminator", [=] (ProgramCopy& c)
            { const auto& s = c.sections[strtab (c)]; const char x = 'x'; c.writeAt (s.sh_offset + s.sh_size - 1, &x, 1); }, Outcome::wholeTable },
    };

    const auto whole = ModuleSymbolTable::fromFile (thisProgram().path.c_str());
    ASSERT_NE (whole, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProgramCopy copy;
        c.apply (copy);
        const auto table = copy.table();

        switch (c.outcome)
        {
            case Outcome::noTable:
                EXPECT_EQ (table, nullptr);
                break;

            case Outcome::exportedOnly:
                ASSERT_NE (table, nullptr);
                EXPECT_GT (table->size(), 0u);
                EXPECT_LT (table->size(), whole->size() / 2);
                break;

            case Outcome::wholeTable:
                ASSERT_NE (table, nullptr);
                EXPECT_GE (table->size() + 1, whole->size());
                break;
        }
    }
}

TEST (ModuleSymbols, RandomBytesNeverCrashTheBuilder)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("random");
    const auto path = file.getFullPathName().toStdString();
    std::mt19937 random (20260129);

    for (int round = 0; round < 200; ++round)
    {
        std::vector<unsigned char> bytes (4096 + random() % 61440);

        for (auto& b : bytes)
            b = (unsigned char) random();

        // Half of the files carry a believable header, so that the section headers (random too)
        // are read and followed.
        if (round % 2 == 1)
        {
            Ehdr header {};
            std::memcpy (header.e_ident, ELFMAG, SELFMAG);
            header.e_ident[EI_CLASS] = sizeof (void*) == 8 ? ELFCLASS64 : ELFCLASS32;
            header.e_ident[EI_DATA] = ELFDATA2LSB;
            header.e_ident[EI_VERSION] = EV_CURRENT;
            header.e_shentsize = sizeof (Shdr);
            header.e_shnum = (decltype (header.e_shnum)) (random() % 64);
            header.e_shoff = (decltype (header.e_shoff)) (random() % bytes.size());
            std::memcpy (bytes.data(), &header, sizeof (header));

            // Some sections claim to be symbol and string tables.
            for (uint64_t s = 0; s < header.e_shnum; ++s)
            {
                const auto at = header.e_shoff + s * sizeof (Shdr) + offsetof (Shdr, sh_type);

                if (at + 4 <= bytes.size() && random() % 2 == 0)
                {
                    const uint32_t types[] = { SHT_SYMTAB, SHT_DYNSYM, SHT_STRTAB, SHT_NOTE };
                    std::memcpy (bytes.data() + at, &types[random() % 4], 4);
                }
            }
        }

        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        const auto table = ModuleSymbolTable::fromFile (path.c_str());

        for (size_t i = 0; table != nullptr && i < table->size(); ++i)
            ASSERT_LE ((*table)[i].nameLength, Varo::Platform::maxSymbolNameBytes);
    }
}

//==============================================================================
TEST (StackFrameLines, OurFunctionsAreNamedFromTheTableOthersByDladdr)
{
    Varo::Platform::prepareOwnModuleSymbols();

    const auto local = reinterpret_cast<uintptr_t> (&localFunctionForSymbolTest);
    const auto library = reinterpret_cast<uintptr_t> (&std::terminate);

    struct FrameCase
    {
        uintptr_t address;
        const char* name;
    };

    // The first frame is looked up at its address, the others one byte before.
    const FrameCase frames[] = {
        { local, "(anonymous namespace)::localFunctionForSymbolTest(int)" },
        { local + 1, "(anonymous namespace)::localFunctionForSymbolTest(int)" },
        { library + 1, "_ZSt9terminatev" },
        { 0x11, "<unknown>" },
    };

    void* addresses[std::size (frames)];

    for (size_t i = 0; i < std::size (frames); ++i)
        addresses[i] = reinterpret_cast<void*> (frames[i].address);

    char storage[4096];
    Varo::Platform::SignalSafeBuffer out (storage, sizeof (storage));
    Varo::Platform::appendStackFrameLines (out, addresses, (int) std::size (frames));

    juce::String expected;

    for (const auto& f : frames)
        expected << juce::String::toHexString ((juce::int64) f.address) << " " << f.name << "\n";

    EXPECT_EQ (juce::String (out.data()), expected);
}

//==============================================================================
TEST (ModuleSymbols, ThePlugInsTableNamesItsHiddenFunctions)
{
    const auto libraries = juce::File (VARO_BUNDLE_PATH).getChildFile ("Contents")
                               .findChildFiles (juce::File::findFiles, true, "*.so");
    ASSERT_EQ (libraries.size(), 1) << VARO_BUNDLE_PATH;

    const auto table = ModuleSymbolTable::fromFile (libraries[0].getFullPathName().toRawUTF8());
    ASSERT_NE (table, nullptr);
    EXPECT_FALSE (table->getBuildId().empty());

    const char* const hidden[] = {
        "Varo::VaroAudioProcessor::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&)",
        "Varo::CrashReporter::initialiseCrashHandler(juce::String const&, juce::String const&)",
        "Varo::Platform::appendStackFrameLines(Varo::Platform::SignalSafeBuffer&, void* const*, int)",
    };

    for (const auto* name : hidden)
    {
        SCOPED_TRACE (name);
        bool found = false;

        for (size_t i = 0; i < table->size() && ! found; ++i)
        {
            const auto f = (*table)[i];

            if (nameOf (f) == name)
            {
                found = true;
                ModuleSymbolTable::Function again;
                ASSERT_TRUE (table->find (f.start + f.size / 2, again));
                EXPECT_EQ (again.start, f.start);
            }
        }

        EXPECT_TRUE (found);
    }
}
} // namespace
