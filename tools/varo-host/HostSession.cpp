/*
 * Loads and drives a VST3 plug-in for the tool. A bundle is first checked without running any of
 * its code: bundleProblem looks at its folder, its module descriptions and the ELF headers of its
 * module. The bundle is then either opened with dlopen to list the factory's classes, or loaded
 * through JUCE's VST3 format for rendering and editing. Parameters are found by their hashed VST3
 * id, their plain id or their name. State is read and edited as JUCE's XML block, unwrapping the
 * VST3 host wrapper when there is one. renderStream pulls blocks from a SignalSource, processes
 * them in the plug-in and hands each block to a sink.
 */
#include "HostSession.h"

#include "Automation.h"
#include "FileBytes.h"
#include "JsonChecks.h"
#include "WavIo.h"

#include "platform/FileInput.h"
#include "platform/Utf8.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace VaroHost
{
void installIgnoringXErrorHandler(); // XErrors.cpp

void installHostEnvironment()
{
    // A write to a closed pipe, such as output piped into a program that has exited, then fails
    // with an error instead of ending the process.
    std::signal (SIGPIPE, SIG_IGN);
    installIgnoringXErrorHandler();
}

// findParameter compares this value, as decimal text, with each hosted parameter's id.
juce::uint32 vst3ParamIdFor (const juce::String& identifier)
{
    // JUCE's VST3 wrapper hashes the identifier and clears the top bit (Studio One compatibility).
    return ((juce::uint32) identifier.hashCode()) & 0x7fffffffu;
}

//==============================================================================
namespace
{
    // Put together as text: a child lookup would take a name starting with '~' for a home folder.
    juce::File moduleFileOf (const juce::File& bundle)
    {
        // For example, /p/X.vst3 gives /p/X.vst3/Contents/x86_64-linux/X.so.
        return juce::File (bundle.getFullPathName() + "/Contents/x86_64-linux/" + bundle.getFileNameWithoutExtension() + ".so");
    }

    // A module description larger than this is no description (the plug-in's own is 2 KB).
    constexpr size_t maxModuleInfoBytes = 1 << 20;

    /** Why a module description the framework would read before loading the module must not be
        read by it (its reader follows the path, reads the whole file and parses it with recursion
        and no bounds); empty when there is none or it is a bounded JSON text. */
    juce::String moduleInfoProblem (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        struct stat info {};
        // Only a missing entry counts as absent. Any other stat failure falls through to the read,
        // which reports it.
        if (::stat (path.c_str(), &info) != 0 && errno == ENOENT)
            return {}; // nothing there (or a link to nothing): the framework passes it over as well

        // The read is capped in size, so a file too large or not regular is refused instead of
        // being read whole.
        const auto read = Varo::Platform::readRegularFile (path, maxModuleInfoBytes);
        if (read.status != Varo::Platform::FileReadStatus::ok)
            return describeReadProblem (path, read.status, maxModuleInfoBytes);
        if (! Varo::Platform::isValidUtf8 (read.bytes.data(), read.bytes.size()))
            return "not valid UTF-8";
        return jsonBoundProblem (read.bytes.data(), read.bytes.size());
    }

    // The ELF file header and program header of a 64-bit little-endian file.
    constexpr size_t elfHeaderBytes = 64, programHeaderBytes = 56;
    constexpr std::uint16_t elfSharedObject = 3, elfMachineX86_64 = 62;
    constexpr std::int64_t maxModuleBytes = std::int64_t (1) << 31;

    /** Why the module is not a shared library this host can load whole: the loader maps it as its
        headers describe it, and a page mapped beyond the file's end kills the process on first touch
        (SIGBUS), so a file shorter than its headers say is refused here. Empty when it is one. */
    juce::String moduleProblem (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        const auto opened = Varo::Platform::openRegularFile (path);
        if (opened.status != Varo::Platform::FileReadStatus::ok)
            return describeReadProblem (path, opened.status, 0);
        // Closes the descriptor on every return below.
        struct Closer { int fd; ~Closer() { ::close (fd); } } closer { opened.fd };

        const auto size = (std::int64_t) opened.info.st_size;
        // The limit is 2 GiB, reported as 2048 MiB.
        if (size > maxModuleBytes)
            return "it is larger than " + juce::String ((juce::int64) (maxModuleBytes >> 20)) + " MiB";

        unsigned char header[elfHeaderBytes] {};
        // A file shorter than the 64-byte header is refused before anything is read.
        if (size < (std::int64_t) elfHeaderBytes || ! readExactly (opened.fd, 0, header, sizeof (header))
            || std::memcmp (header, "\x7f" "ELF", 4) != 0)
            return "it is not an ELF file";
        // By the ELF standard, byte 4 is the class (2 for 64-bit) and byte 5 is the data encoding
        // (1 for little-endian).
        if (header[4] != 2 || header[5] != 1)
            return "it is not a 64-bit little-endian ELF file";
        // e_type is at byte 16 and e_machine at byte 18 of the ELF header.
        if (le16 (header + 16) != elfSharedObject)
            return "it is not a shared library";
        if (le16 (header + 18) != elfMachineX86_64)
            return "it is built for another processor (ELF machine " + juce::String (le16 (header + 18)) + ")";

        const auto fileSize = (std::uint64_t) size;
        const auto truncated = [fileSize] (const char* what, std::uint64_t end)
        {
            return "it is truncated: " + juce::String (what) + " end at byte " + juce::String ((juce::uint64) end)
                   + ", the file has " + juce::String ((juce::uint64) fileSize) + " bytes";
        };
        // Offsets and counts come from the file: each end is held against the size before it is used.
        const auto endOf = [] (std::uint64_t offset, std::uint64_t count, std::uint64_t each)
        {
            // Gives offset + count * each, or the largest value when that would overflow, so an
            // overflowing range is always beyond the file. A count of 0 gives the offset. For
            // example, offset 64, count 7 and size 56 give 456.
            return count != 0 && each > (std::numeric_limits<std::uint64_t>::max() - offset) / count
                       ? std::numeric_limits<std::uint64_t>::max()
                       : offset + count * each;
        };

        // These are e_phoff, e_shoff, e_phentsize, e_phnum, e_shentsize and e_shnum of the 64-bit
        // ELF header.
        const auto programOffset = le64 (header + 32), sectionOffset = le64 (header + 40);
        const std::uint64_t programEntry = le16 (header + 54), programCount = le16 (header + 56);
        const std::uint64_t sectionEntry = le16 (header + 58), sectionCount = le16 (header + 60);

        // Each entry is read as 56 bytes below, so a stated entry size smaller than that cannot
        // describe one entry.
        if (programCount == 0 || programEntry < programHeaderBytes)
            return "it has no program headers a loader can read";
        if (const auto end = endOf (programOffset, programCount, programEntry); end > fileSize)
            return truncated ("its program headers", end);
        // The section header table is checked only when it is present. Even with a count of 0, its
        // first entry must fit in the file.
        if (sectionOffset != 0)
            if (const auto end = endOf (sectionOffset, std::max<std::uint64_t> (sectionCount, 1), sectionEntry); end > fileSize)
                return truncated ("its section headers", end);

        for (std::uint64_t i = 0; i < programCount; ++i)
        {
            unsigned char entry[programHeaderBytes];
            // This offset cannot overflow, because the end of the whole table was already held
            // within the file above.
            if (! readExactly (opened.fd, programOffset + i * programEntry, entry, sizeof (entry)))
                return "its program headers cannot be read";
            constexpr std::uint32_t loadable = 1;
            // Type 1 is PT_LOAD. Only segments the loader maps from the file are checked.
            if (le32 (entry) != loadable)
                continue;
            // p_offset is at byte 8 and p_filesz at byte 32. The file bytes of each loaded segment
            // must lie within the file.
            if (const auto end = endOf (le64 (entry + 8), 1, le64 (entry + 32)); end > fileSize)
                return truncated ("its loaded segments", end);
        }
        return {};
    }

    // A bundle is a folder holding its module as a regular file: nothing else there is ever opened
    // (loading a module from a FIFO would wait for a writer). What the framework reads before the
    // module runs (its description, the module's headers) is checked first.
    juce::String bundleProblem (const juce::String& bundlePath)
    {
        const juce::File bundle (bundlePath);
        if (! bundle.isDirectory())
            return "no VST3 bundle (a folder) at " + bundlePath;
        // The framework finds the module through a child lookup of the bundle's name, which would
        // take a leading '~' for a home folder and load whatever it finds there.
        if (bundle.getFileName().startsWithChar ('~'))
            return "cannot load " + bundlePath + ": a bundle whose name starts with '~' is not loaded (JUCE would look for "
                   "its module in a home folder)";
        if (! Varo::Platform::isRegularFile (moduleFileOf (bundle)))
            return "no VST3 plug-in found in " + bundlePath + " (" + moduleFileOf (bundle).getRelativePathFrom (bundle)
                   + " is not a regular file)";

        // Both places where a description may be are checked. The first one with a problem refuses
        // the bundle.
        for (const auto* description : { "Contents/Resources/moduleinfo.json", "Contents/moduleinfo.json" })
            if (const auto problem = moduleInfoProblem (bundle.getChildFile (description)); problem.isNotEmpty())
                return "cannot load " + bundlePath + ": " + description + ": " + problem;

        // The module's ELF headers are read only after both descriptions pass.
        if (const auto problem = moduleProblem (moduleFileOf (bundle)); problem.isNotEmpty())
            return "cannot load " + bundlePath + ": " + moduleFileOf (bundle).getRelativePathFrom (bundle) + ": " + problem;
        return {};
    }
} // namespace

std::optional<FactoryInfo> readFactoryInfo (const juce::String& bundlePath, juce::String& error)
{
    // This is the same check loadPlugin makes, so no module is mapped before it passes.
    if (error = bundleProblem (bundlePath); error.isNotEmpty())
        return std::nullopt;
    const juce::File bundle (bundlePath);
    const auto soFile = moduleFileOf (bundle);
    // RTLD_NOW resolves every symbol at once, so a missing dependency fails here with dlerror's
    // reason. RTLD_LOCAL keeps the module's symbols out of the global scope.
    void* handle = dlopen (soFile.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = "cannot open " + soFile.getFullPathName() + ": " + juce::String (dlerror());
        return std::nullopt;
    }

    using EntryFn = bool (*) (void*);
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto moduleEntry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory"));
    // Only the factory export is required. ModuleEntry and ModuleExit are called only when they
    // are present.
    if (getFactory == nullptr)
    {
        error = "the module exports no GetPluginFactory";
        dlclose (handle);
        return std::nullopt;
    }
    // ModuleEntry gets the dlopen handle and runs before the factory is requested.
    if (moduleEntry != nullptr)
        moduleEntry (handle);

    FactoryInfo info;
    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo fi;
        if (factory->getFactoryInfo (&fi) == Steinberg::kResultOk)
        {
            info.vendor = fi.vendor;
            info.url = fi.url;
            info.email = fi.email;
        }

        Steinberg::IPluginFactory2* factory2 = nullptr;
        // The interface id of IPluginFactory2. When the factory does not offer that interface,
        // factory2 stays null and each class falls back to the older PClassInfo.
        const Steinberg::TUID iid2 = INLINE_UID (0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
        factory->queryInterface (iid2, reinterpret_cast<void**> (&factory2));

        // A class whose info cannot be read is skipped, not listed empty.
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            FactoryClass c;
            if (factory2 != nullptr)
            {
                Steinberg::PClassInfo2 ci;
                if (factory2->getClassInfo2 (i, &ci) != Steinberg::kResultOk)
                    continue;
                c.name = ci.name;
                c.category = ci.category;
                c.subCategories = ci.subCategories;
                c.vendor = ci.vendor;
                c.version = ci.version;
                c.sdkVersion = ci.sdkVersion;
                // The 16-byte class id becomes hex without separators, in upper case. For example,
                // bytes 0x0a 0xff give 0AFF.
                c.cid = juce::String::toHexString (ci.cid, (int) sizeof (ci.cid), 0).toUpperCase();
            }
            else
            {
                Steinberg::PClassInfo ci;
                if (factory->getClassInfo (i, &ci) != Steinberg::kResultOk)
                    continue;
                c.name = ci.name;
                c.category = ci.category;
                c.cid = juce::String::toHexString (ci.cid, (int) sizeof (ci.cid), 0).toUpperCase();
            }
            info.classes.push_back (c);
        }
        // Each reference taken is released before ModuleExit runs: factory2 from queryInterface,
        // and factory from GetPluginFactory.
        if (factory2 != nullptr)
            factory2->release();
        factory->release();
    }

    if (moduleExit != nullptr)
        moduleExit();
    // The module stays loaded: JUCE's hosting may hold it too, and unloading it here buys nothing.
    return info;
}

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> SimplePlayHead::getPosition() const
{
    // With provideInfo off, the plug-in sees no position at all.
    if (! provideInfo)
        return {};

    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setIsPlaying (playing);
    info.setTimeInSamples (samplePosition);
    // For example, sample 96000 at 48000 Hz and 120 bpm gives 2 s and ppq 4. The last bar then
    // starts at ppq 4, with four quarter notes to a 4/4 bar.
    const auto seconds = (double) samplePosition / sampleRate;
    info.setTimeInSeconds (seconds);
    const auto ppq = seconds * bpm / 60.0;
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
    return info;
}

//==============================================================================
std::optional<LoadedPlugin> loadPlugin (const juce::String& bundlePath, double sampleRate, int blockSize,
                                        juce::String& error)
{
    if (error = bundleProblem (bundlePath); error.isNotEmpty())
        return std::nullopt;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    if (types.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundlePath;
        return std::nullopt;
    }

    LoadedPlugin loaded;
    // The first type the format finds is the one loaded.
    loaded.description = *types[0];
    loaded.instance = format.createInstanceFromDescription (loaded.description, sampleRate, blockSize, error);
    if (loaded.instance == nullptr)
    {
        // A generic reason is used when the format left none.
        if (error.isEmpty())
            error = "the plug-in could not be instantiated";
        return std::nullopt;
    }
    return loaded;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& key)
{
    // Three lookups, in order: the hashed VST3 id as decimal text, then the key itself as a
    // parameter id, then a case-insensitive match on the name (up to 256 characters). The first
    // match wins.
    const auto hashed = juce::String (vst3ParamIdFor (key));
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == hashed || hosted->getParameterID() == key)
                return p;

    for (auto* p : plugin.getParameters())
        if (p->getName (256).equalsIgnoreCase (key))
            return p;

    return nullptr;
}

bool setParameterFromText (juce::AudioPluginInstance& plugin, const juce::String& key, const juce::String& text,
                           juce::String& error)
{
    auto* param = findParameter (plugin, key);
    if (param == nullptr)
    {
        error = "unknown parameter: " + key;
        return false;
    }
    // normalisedValueFromText turns the text and its unit into the 0..1 value, and fills error
    // when it cannot.
    const auto normalised = normalisedValueFromText (*param, text, error);
    if (! normalised.has_value())
        return false;
    // The plug-in's listeners hear the change as they would from a host.
    param->setValueNotifyingHost (*normalised);
    return true;
}

bool configureAndPrepare (juce::AudioPluginInstance& plugin, int mainChannels, int sidechainChannels,
                          double sampleRate, int blockSize, juce::String& error)
{
    auto layout = plugin.getBusesLayout();
    // Any channel count other than 1 gives stereo.
    const auto main = mainChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
    {
        error = "the plug-in has no main buses";
        return false;
    }
    layout.inputBuses.getReference (0) = main;
    layout.outputBuses.getReference (0) = main;
    // A second input bus is taken as the sidechain: 0 channels disables it, 1 makes it mono and
    // more makes it stereo. Any further buses keep their layout.
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = sidechainChannels == 0   ? juce::AudioChannelSet::disabled()
                                             : sidechainChannels == 1 ? juce::AudioChannelSet::mono()
                                                                      : juce::AudioChannelSet::stereo();
    // When the plug-in refuses the layout, it is not prepared.
    if (! plugin.setBusesLayout (layout))
    {
        error = "the plug-in refused the bus layout";
        return false;
    }
    // The rate and block size are set before prepareToPlay.
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
    return true;
}

//==============================================================================
namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356;

    // JUCE's XML state block: magic number, text length, the XML text. `used` gets the block's size.
    std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, size_t size, size_t& used)
    {
        used = 0;
        // A block needs more than its 8 header bytes.
        if (size <= 8)
            return nullptr;
        auto* bytes = static_cast<const juce::uint8*> (data);
        if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
            return nullptr;
        // The stated length is clipped to the bytes present. For example, a 100-byte block stating
        // 500 yields 92 bytes of text, and used becomes 100.
        const auto length = juce::jmin ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), size - 8);
        used = 8 + length;
        return juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length));
    }

    void writeStateBlock (const juce::XmlElement& xml, juce::MemoryOutputStream& out)
    {
        const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        out.writeInt ((int) stateMagic);
        // The stated length counts the terminating zero, which is written too. For example, 10
        // bytes of text give a stated length of 11.
        out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    }

    // JUCE's VST3 hosting wraps the component's state (the plug-in's own state block followed by
    // the wrapper's private data) as base64 in an "IComponent" element of a "VST3PluginState".
    juce::XmlElement* componentElement (juce::XmlElement& hostState)
    {
        // Null when the state is not the VST3 host wrapper. stateAsXml then takes the outer block
        // as the plug-in's own.
        return hostState.hasTagName ("VST3PluginState") ? hostState.getChildByName ("IComponent") : nullptr;
    }
} // namespace

std::unique_ptr<juce::XmlElement> stateAsXml (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    size_t used = 0;
    // At most one level is unwrapped. The IComponent text is decoded from base64 and its leading
    // state block is parsed, while the wrapper's private data after that block is left out. The
    // result is null when either block is not a JUCE XML block.
    auto outer = readStateBlock (block.getData(), block.getSize(), used);
    if (outer == nullptr)
        return nullptr;

    if (auto* component = componentElement (*outer))
    {
        juce::MemoryBlock inner;
        if (! inner.fromBase64Encoding (component->getAllSubText()))
            return nullptr;
        return readStateBlock (inner.getData(), inner.getSize(), used);
    }
    return outer;
}

void restoreStateFromXml (juce::AudioPluginInstance& plugin, const juce::XmlElement& xml)
{
    juce::MemoryBlock current;
    // The current state is read to learn its wrapping and to keep the wrapper's private data,
    // which goes back unchanged after the new block.
    plugin.getStateInformation (current);
    size_t used = 0;
    auto outer = readStateBlock (current.getData(), current.getSize(), used);

    if (auto* component = outer != nullptr ? componentElement (*outer) : nullptr)
    {
        juce::MemoryBlock inner;
        if (inner.fromBase64Encoding (component->getAllSubText()) && readStateBlock (inner.getData(), inner.getSize(), used) != nullptr)
        {
            juce::MemoryOutputStream replaced;
            writeStateBlock (xml, replaced);
            // used was set by the inner readStateBlock above. It marks where the plug-in's block
            // ends and the private data begins.
            replaced.write (static_cast<const char*> (inner.getData()) + used, inner.getSize() - used);
            // The new base64 text replaces the element's text. Any child elements it has stay.
            component->deleteAllTextElements();
            component->addTextElement (replaced.getMemoryBlock().toBase64Encoding());

            juce::MemoryOutputStream out;
            // The wrapper is written back as a state block around the changed element.
            writeStateBlock (*outer, out);
            plugin.setStateInformation (out.getData(), (int) out.getDataSize());
            return;
        }
    }

    // Without a readable wrapper, the XML goes in as a bare state block.
    juce::MemoryOutputStream out;
    writeStateBlock (xml, out);
    plugin.setStateInformation (out.getData(), (int) out.getDataSize());
}

bool setStateAttributes (juce::AudioPluginInstance& plugin, const juce::StringPairArray& attributes,
                         juce::String& error)
{
    auto xml = stateAsXml (plugin);
    if (xml == nullptr)
    {
        error = "the plug-in's state is not a JUCE state block";
        return false;
    }
    // Each attribute is added when absent and overwritten when present. The whole XML is then
    // written back.
    for (auto& key : attributes.getAllKeys())
        xml->setAttribute (key, attributes[key]);
    restoreStateFromXml (plugin, *xml);
    return true;
}

//==============================================================================
bool BufferSource::readNext (juce::AudioBuffer<float>& dest, int numSamples, juce::String&)
{
    // The number of samples left, clipped to 0..numSamples. For example, with 100 samples left and
    // 256 asked for, 100 are copied and 156 cleared. Past the end, every block is silent, and the
    // call always succeeds.
    const int available = juce::jlimit (0, numSamples, buffer.getNumSamples() - position);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        // dest must have at least as many channels as the buffer.
        dest.copyFrom (ch, 0, buffer, ch, position, available);
        if (available < numSamples)
            dest.clear (ch, available, numSamples - available);
    }
    position += available;
    return true;
}

namespace
{
    class GeneratedSignal final : public SignalSource
    {
    public:
        enum class Kind { sweep, noise, impulse, sine };

        GeneratedSignal (Kind k, double hz, int channelCount, juce::int64 samples, double sampleRate)
            : kind (k), sineHz (hz), channels (channelCount), length (samples), rate (sampleRate)
        {
            // Logarithmic sweep 20 Hz .. 20 kHz (or just below Nyquist) over the whole length.
            sweepStartHz = 20.0;
            sweepLength = (double) length / rate;
            // The sweep ends at 20 kHz or at 0.45 of the rate, whichever is lower. For example, a
            // rate of 44100 Hz gives 19845 Hz.
            sweepLogRatio = std::log (juce::jmin (20000.0, rate * 0.45) / sweepStartHz);
        }

        int getNumChannels() const override { return channels; }
        juce::int64 getLengthInSamples() const override { return length; }

        bool readNext (juce::AudioBuffer<float>& dest, int numSamples, juce::String&) override
        {
            // Only channel 0 is computed, and the others copy it, so every channel of a generated
            // signal is the same.
            auto* first = dest.getWritePointer (0);
            for (int i = 0; i < numSamples; ++i)
                first[i] = sampleAt (position + i);
            position += numSamples;

            for (int ch = 1; ch < channels; ++ch)
                dest.copyFrom (ch, 0, dest, 0, 0, numSamples);
            return true;
        }

    private:
        // Samples are asked for in order, so the noise generator runs along with them.
        float sampleAt (juce::int64 index)
        {
            const auto i = (double) index;
            switch (kind)
            {
                case Kind::sweep:
                {
                    const double t = i / rate, T = sweepLength, k = sweepLogRatio;
                    // Exponential sweep at amplitude 0.25. The phase 2π f0 T/k (e^(kt/T) − 1) has
                    // the instantaneous frequency f0 e^(kt/T). That runs from 20 Hz at t = 0 to 20
                    // Hz × e^k at t = T, which is the end frequency set in the constructor.
                    return (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * sweepStartHz * T / k * (std::exp (t / T * k) - 1.0)));
                }
                case Kind::noise:
                    return 0.25f * (random.nextFloat() * 2.0f - 1.0f);
                case Kind::impulse:
                    // A single full-scale sample at the very start.
                    return index == 0 ? 1.0f : 0.0f;
                case Kind::sine:
                    // Amplitude 0.5. The phase comes from the absolute index, so block boundaries
                    // leave no seam.
                    return (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * sineHz * i / rate));
            }
            return 0.0f;
        }

        const Kind kind;
        const double sineHz;
        const int channels;
        const juce::int64 length;
        const double rate;
        double sweepStartHz = 0.0, sweepLength = 0.0, sweepLogRatio = 0.0;
        juce::Random random { 0x5eed };
        juce::int64 position = 0;
    };
} // namespace

std::unique_ptr<SignalSource> makeSignalSource (const juce::String& spec, int channels, juce::int64 numSamples,
                                                double sampleRate, juce::String& error)
{
    using Kind = GeneratedSignal::Kind;
    double hz = 0.0;
    Kind kind {};
    if (spec == "sweep")
        kind = Kind::sweep;
    else if (spec == "noise")
        kind = Kind::noise;
    else if (spec == "impulse")
        kind = Kind::impulse;
    else if (spec.startsWith ("sine:"))
    {
        kind = Kind::sine;
        const auto text = spec.fromFirstOccurrenceOf (":", false, false);
        // The text after the colon is read as a quantity in Hz, such as 440 or 1.5 kHz. A refused
        // unit is told apart from text that is not a number.
        const auto frequency = readQuantity (text, "Hz");
        if (! frequency.value.has_value())
        {
            error = frequency.refusedUnit.isEmpty()
                        ? spec + ": '" + text + "' is not a number (a frequency such as 440 or 1.5 kHz)"
                        : spec + ": '" + frequency.refusedUnit + "' is not a unit of frequency (" + acceptedUnits ("Hz") + ")";
            return nullptr;
        }
        hz = *frequency.value;
        // The negated test also refuses NaN. At 48000 Hz, frequencies above 0 and below 24000
        // pass.
        if (! (hz > 0.0 && hz < sampleRate * 0.5))
        {
            error = "sine frequency must lie between 0 and half the sample rate: " + spec;
            return nullptr;
        }
    }
    else
    {
        error = "unknown signal '" + spec + "' (sweep, noise, impulse or sine:HZ)";
        return nullptr;
    }
    return std::make_unique<GeneratedSignal> (kind, hz, channels, numSamples, sampleRate);
}

juce::AudioBuffer<float> makeSignal (const juce::String& spec, int channels, int numSamples, double sampleRate,
                                     juce::String& error)
{
    auto source = makeSignalSource (spec, channels, numSamples, sampleRate, error);
    if (source == nullptr)
        return {};
    juce::AudioBuffer<float> out (channels, numSamples);
    // The whole signal is read in one call into a buffer of full length.
    source->readNext (out, numSamples, error);
    return out;
}

bool renderStream (juce::AudioPluginInstance& plugin, SignalSource& input, const BlockSink& sink,
                   const RenderOptions& options, juce::String& error)
{
    const int mainIn = plugin.getMainBusNumInputChannels();
    // Input channels past the main bus are taken as sidechain inputs. For example, 2 main and 2
    // sidechain inputs with 2 outputs give a 4-channel block.
    const int sidechainChannels = plugin.getTotalNumInputChannels() - mainIn;
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const auto total = input.getLengthInSamples();

    std::optional<BufferSource> sidechainBuffer;
    // A source given directly wins over a sidechain buffer. The buffer is wrapped in a
    // BufferSource that lives for this call.
    SignalSource* sidechain = options.sidechainSource;
    if (sidechain == nullptr && options.sidechain != nullptr)
        sidechain = &sidechainBuffer.emplace (*options.sidechain);

    // Everything a block needs is allocated once, here.
    juce::AudioBuffer<float> block (channels, options.blockSize);
    // At least one channel, so a source that reports none still has a buffer to be read into.
    juce::AudioBuffer<float> inputBlock (juce::jmax (1, input.getNumChannels()), options.blockSize);
    juce::AudioBuffer<float> sidechainBlock (sidechain != nullptr ? juce::jmax (1, sidechain->getNumChannels()) : 0,
                                             options.blockSize);
    juce::MidiBuffer midi;

    plugin.setPlayHead (options.playHead);
    bool ok = true;

    int emptyBlocksInARow = 0;
    for (juce::int64 start = 0; start < total;)
    {
        // A callback may choose the block size for each start position. Its answer is clipped to
        // 0..blockSize.
        int wanted = options.nextBlockSize ? juce::jlimit (0, options.blockSize, options.nextBlockSize (start))
                                           : options.blockSize;
        // Empty blocks are allowed, but a callback that only ever asks for them must not hang the render.
        emptyBlocksInARow = wanted == 0 ? emptyBlocksInARow + 1 : 0;
        // After 17 empty blocks in a row the full size is forced, so the loop keeps advancing.
        if (emptyBlocksInARow > 16)
            wanted = options.blockSize;
        // The last block is cut to what is left. For example, 1000 samples in blocks of 256 end
        // with a block of 232.
        const int n = (int) juce::jmin ((juce::int64) wanted, total - start);
        // avoidReallocating keeps the memory allocated above, so resizing a block does not
        // allocate.
        block.setSize (channels, n, false, false, true);
        block.clear();

        inputBlock.setSize (inputBlock.getNumChannels(), n, false, false, true);
        if (! input.readNext (inputBlock, n, error))
        {
            ok = false;
            break;
        }
        for (int ch = 0; ch < mainIn; ++ch)
            block.copyFrom (ch, 0, inputBlock, juce::jmin (ch, input.getNumChannels() - 1), 0, n);

        if (sidechain != nullptr)
        {
            sidechainBlock.setSize (sidechainBlock.getNumChannels(), n, false, false, true);
            if (! sidechain->readNext (sidechainBlock, n, error))
            {
                ok = false;
                break;
            }
            for (int ch = 0; ch < sidechainChannels; ++ch)
                block.copyFrom (mainIn + ch, 0, sidechainBlock, juce::jmin (ch, sidechain->getNumChannels() - 1), 0, n);
        }

        // beforeBlock gets the block's start and length before the play head moves and before
        // processing.
        if (options.beforeBlock)
            options.beforeBlock (start, n);
        if (options.playHead != nullptr)
            options.playHead->samplePosition = options.playHeadStart + start;

        midi.clear();
        if (options.hostBypassed)
            plugin.processBlockBypassed (block, midi);
        else
            plugin.processBlock (block, midi);

        // The sink sees the processed block on all its channels, with n valid samples. A false
        // return stops the render with the sink's error.
        if (! sink (block, n, error))
        {
            ok = false;
            break;
        }

        start += n;
        if (options.progress)
            options.progress ((double) start / (double) juce::jmax ((juce::int64) 1, total));
    }

    // Reached on every way out of the loop, so the plug-in is left without the caller's play head.
    plugin.setPlayHead (nullptr);
    return ok;
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const RenderOptions& options)
{
    const int mainOut = plugin.getMainBusNumOutputChannels();
    // Only the main output channels are kept. BufferSource and this sink never fail, so
    // renderStream runs to the end, and its error is not reported.
    juce::AudioBuffer<float> output (mainOut, input.getNumSamples());
    BufferSource source (input);
    int written = 0;
    juce::String error;
    renderStream (
        plugin, source,
        [&output, &written, mainOut] (const juce::AudioBuffer<float>& block, int n, juce::String&)
        {
            for (int ch = 0; ch < mainOut; ++ch)
                output.copyFrom (ch, written, block, ch, 0, n);
            written += n;
            return true;
        },
        options, error);
    return output;
}
} // namespace VaroHost
