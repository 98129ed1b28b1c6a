/*
 * Reads WAV files for the tool and writes them through OutputFile, together with helpers that read
 * exact byte ranges and put file problems into words. openAudioFile opens a regular file and walks
 * its RIFF or RF64 chunks with readLayout, which calls readFormat on the format chunk, to fill a
 * WavLayout. It then gives the descriptor and layout to a WavFileSource, which decodes blocks with
 * pread on demand; readAudioFile reads such a source whole into one buffer. For writing, a JUCE
 * WAV writer streams into a CheckedFileStream over an OutputFile. A StreamState shared by the
 * stream and the WavFileWriter keeps the first failure's reason, because the JUCE writer reports
 * only success or failure.
 */
#include "WavIo.h"

#include "FileBytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace VaroHost
{
bool readExactly (int fd, std::uint64_t offset, void* dest, size_t numBytes)
{
    // An offset beyond off_t's range is refused before the cast could wrap it.
    if (offset > (std::uint64_t) std::numeric_limits<off_t>::max())
        return false;

    auto* bytes = static_cast<char*> (dest);
    while (numBytes > 0)
    {
        // pread reads at an explicit offset and leaves the descriptor's own position alone. A
        // short read carries on, EINTR is retried, and end of file (0) or an error gives false
        // without a reason.
        const auto n = ::pread (fd, bytes, numBytes, (off_t) offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        offset += (std::uint64_t) n;
        numBytes -= (size_t) n;
    }
    return true;
}

juce::String describeFileKind (mode_t mode)
{
    if (S_ISDIR (mode)) return "a folder";
    if (S_ISFIFO (mode)) return "a FIFO";
    if (S_ISCHR (mode) || S_ISBLK (mode)) return "a device";
    if (S_ISSOCK (mode)) return "a socket";
    // This case is reached only with a mode from lstat, as outputTargetProblem passes; stat
    // follows links.
    if (S_ISLNK (mode)) return "a symbolic link";
    return "not a regular file";
}

juce::String describeReadProblem (const std::string& path, Varo::Platform::FileReadStatus status, size_t maxBytes)
{
    using Varo::Platform::FileReadStatus;
    struct stat info {};
    switch (status)
    {
        case FileReadStatus::ok:
            return {};
        case FileReadStatus::missing:
            // missing covers both a file that is not there and one that could not be opened. stat
            // tells these apart, and access then separates a permission problem from any other.
            if (::stat (path.c_str(), &info) != 0)
                return errno == ENOENT || errno == ENOTDIR ? juce::String ("no such file") : juce::String (std::strerror (errno));
            return ::access (path.c_str(), R_OK) != 0 ? "no permission to read it" : "it cannot be opened";
        case FileReadStatus::notRegular:
            if (::stat (path.c_str(), &info) == 0)
                return "it is " + describeFileKind (info.st_mode) + ", not a regular file";
            return "it is not a regular file";
        case FileReadStatus::link:
            return "it is a symbolic link";
        case FileReadStatus::tooLarge:
            // The bound is shown in MiB when it is a whole number of them. For example, 4194304
            // gives "4 MiB" and 1000000 gives "1000000 bytes".
            return "it is larger than " + (maxBytes % (1u << 20) == 0 ? juce::String ((juce::int64) (maxBytes >> 20)) + " MiB"
                                                                     : juce::String ((juce::int64) maxBytes) + " bytes");
        case FileReadStatus::unreadable:
            break;
    }
    return "it cannot be read";
}

namespace
{

    /** The samples of a WAV file's data chunk, as its format chunk describes them. */
    struct WavLayout
    {
        enum class Encoding { pcm, float32 };
        Encoding encoding = Encoding::pcm;
        // blockAlign is the bytes of one frame across all channels, dataOffset is the byte where
        // the samples start, and frames is the count of whole frames.
        int channels = 0;
        double sampleRate = 0.0;
        int bytesPerSample = 0;
        int blockAlign = 0;
        std::int64_t dataOffset = 0;
        std::int64_t frames = 0;
    };

    juce::String formatName (int tag)
    {
        switch (tag)
        {
            case 0x0002: return "ADPCM WAV";
            case 0x0006: return "A-law WAV";
            case 0x0007: return juce::String (juce::CharPointer_UTF8 ("\xc2\xb5-law WAV"));
            case 0x0011: return "IMA ADPCM WAV";
            case 0x0031: return "GSM 6.10 WAV";
            case 0x0050: return "MPEG WAV";
            case 0x0055: return "MP3 WAV";
            // Any tag not listed is shown as four hex digits, so 255 reads "WAV of format 0x00ff".
            default: return "WAV of format 0x" + juce::String::toHexString (tag).paddedLeft ('0', 4);
        }
    }

    const juce::String whatIsRead = "(PCM of 8, 16, 24 or 32 bits, or 32-bit float)";

    /** Reads the format chunk into layout; the reason when the tool does not read that format. */
    juce::String readFormat (const unsigned char* fmt, std::uint32_t size, WavLayout& layout)
    {
        // These are the fields of a WAV format chunk, all little-endian: tag at 0, channels at 2,
        // sample rate at 4, block align at 12 and bits at 14. The bytes from 8 to 11 are not read.
        int tag = le16 (fmt);
        const int channels = le16 (fmt + 2);
        const auto rate = le32 (fmt + 4);
        const int blockAlign = le16 (fmt + 12);
        const int bits = le16 (fmt + 14);

        if (tag == 0xfffe) // WAVE_FORMAT_EXTENSIBLE: the format is the sub-format's first two bytes
        {
            static const unsigned char guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            // The chunk's size must be at least 40 before anything past byte 15 is used. The
            // sub-format's tag at byte 24 is taken only when the 14 bytes at 26 match guidTail.
            if (size < 40 || std::memcmp (fmt + 26, guidTail, sizeof (guidTail)) != 0)
                return "a WAV of an unknown extensible format is not supported " + whatIsRead;
            tag = le16 (fmt + 24);
        }

        if (tag != 1 && tag != 3)
            return formatName (tag) + " is not supported " + whatIsRead;
        if (channels < 1 || channels > maxInputChannels)
            return "a WAV of " + juce::String (channels) + " channels is not supported (1 to "
                   + juce::String (maxInputChannels) + ")";
        // The frame must be a whole number of bytes per channel. Zero is refused before it is used
        // as a divisor.
        if (blockAlign == 0 || blockAlign % channels != 0)
            return "its format chunk is inconsistent (" + juce::String (channels) + " channels in frames of "
                   + juce::String (blockAlign) + " bytes)";

        // The sample width comes from blockAlign and not from bits; bits only has to fit within
        // it. For example, 2 channels, blockAlign 6 and 20 bits give 3-byte samples, which are
        // decoded as 24-bit.
        const int bytesPerSample = blockAlign / channels;
        if (tag == 3 && (bits != 32 || bytesPerSample != 4))
            return juce::String (bits) + "-bit float WAV is not supported " + whatIsRead;
        if (tag == 1 && (bytesPerSample < 1 || bytesPerSample > 4 || bits < 1 || bits > bytesPerSample * 8))
            return juce::String (bits) + "-bit PCM WAV is not supported " + whatIsRead;
        if (! (rate >= minSampleRate && rate <= maxSampleRate))
            return "its sample rate, " + juce::String (rate) + " Hz, lies outside " + juce::String ((int) minSampleRate)
                   + ".." + juce::String ((int) maxSampleRate) + " (the range of --rate)";

        // layout is written only after every check has passed, so a refused format leaves it as it
        // was.
        layout.encoding = tag == 3 ? WavLayout::Encoding::float32 : WavLayout::Encoding::pcm;
        layout.channels = channels;
        layout.sampleRate = (double) rate;
        layout.bytesPerSample = bytesPerSample;
        layout.blockAlign = blockAlign;
        return {};
    }

    /** Walks the RIFF (or RF64) chunks up to the data chunk, every size held against the file's. */
    juce::String readLayout (int fd, std::int64_t fileSize, WavLayout& layout)
    {
        unsigned char header[12];
        if (fileSize < 12 || ! readExactly (fd, 0, header, sizeof (header)))
            return "not a WAV file (too short)";
        // Only little-endian RIFF, RF64 or BW64 with WAVE at byte 8 is read. AIFF and RIFX are
        // named so that the message says what the file is.
        if (std::memcmp (header, "FORM", 4) == 0)
            return "AIFF is not supported (only WAV)";
        if (std::memcmp (header, "RIFX", 4) == 0)
            return "big-endian WAV (RIFX) is not supported";
        const bool rf64 = std::memcmp (header, "RF64", 4) == 0 || std::memcmp (header, "BW64", 4) == 0;
        if ((! rf64 && std::memcmp (header, "RIFF", 4) != 0) || std::memcmp (header + 8, "WAVE", 4) != 0)
            return "not a WAV file";

        // Chunks before the audio (metadata, padding) are few; a file of nothing but tiny chunks is
        // not walked to its end.
        constexpr int maxChunks = 4096;
        bool haveFormat = false;
        std::optional<std::uint64_t> ds64DataSize;
        std::int64_t position = 12;

        // Each chunk is an 8-byte head (a four-letter id and a 32-bit little-endian size) followed
        // by its body. The walk stops at maxChunks or when no full head fits.
        for (int chunk = 0; chunk < maxChunks && position + 8 <= fileSize; ++chunk)
        {
            unsigned char head[8];
            if (! readExactly (fd, (std::uint64_t) position, head, sizeof (head)))
                return "it cannot be read";
            const auto size = le32 (head + 4);
            const auto body = position + 8;
            // available is never negative, because the loop runs only when the head fits in the
            // file.
            const auto available = fileSize - body;

            if (std::memcmp (head, "data", 4) == 0)
            {
                // The format chunk must come first, because blockAlign is needed to count frames
                // and is still 0 until then.
                if (! haveFormat)
                    return "its data chunk comes before its format chunk";
                std::uint64_t declared = size;
                // In RF64 a 32-bit size of 0xffffffff is replaced by the 64-bit data size read
                // from ds64.
                if (rf64 && size == 0xffffffffu)
                {
                    if (! ds64DataSize.has_value())
                        return "an RF64 file without its ds64 chunk";
                    declared = *ds64DataSize;
                }
                // Held against the file as unsigned: a declared size of 2^63 or more is no
                // negative count, it is a file that does not hold it.
                const auto frames = declared / (std::uint64_t) layout.blockAlign;
                // Sizes are compared in whole frames, so a partial last frame is dropped. For
                // example, blockAlign 4, 4000 bytes declared and 2000 bytes present give
                // "truncated: 500 of 1000 frames".
                const auto present = available / layout.blockAlign;
                if (frames > (std::uint64_t) present)
                    return "truncated: " + juce::String (present) + " of " + juce::String ((juce::uint64) frames) + " frames";
                if (frames == 0)
                    return "it holds no audio (0 frames)";
                layout.dataOffset = body;
                layout.frames = (std::int64_t) frames;
                return {};
            }

            // size is unsigned 32-bit, so the cast never makes it negative. Only non-data chunks
            // are checked by bytes; the data chunk was checked in frames above.
            if ((std::int64_t) size > available)
                return "truncated: the chunk at byte " + juce::String (position) + " runs past the end of the file";

            if (std::memcmp (head, "fmt ", 4) == 0)
            {
                unsigned char fmt[40] {};
                // At most 40 bytes are read, whatever the chunk's size. For a chunk of 16 to 39
                // bytes the rest of fmt stays zero, and readFormat is given the real size.
                if (size < 16 || ! readExactly (fd, (std::uint64_t) body, fmt, std::min<size_t> (size, sizeof (fmt))))
                    return "its format chunk is too short";
                if (auto problem = readFormat (fmt, size, layout); problem.isNotEmpty())
                    return problem;
                haveFormat = true;
            }
            else if (rf64 && std::memcmp (head, "ds64", 4) == 0)
            {
                unsigned char ds64[16];
                if (size < 16 || ! readExactly (fd, (std::uint64_t) body, ds64, sizeof (ds64)))
                    return "its ds64 chunk is too short";
                // The data size is the 64-bit value at byte 8 of the ds64 body.
                ds64DataSize = le64 (ds64 + 8);
            }

            // Bodies are padded to an even length: a 7-byte body is followed by one pad byte, so
            // the next head starts 8 bytes after the body starts.
            position = body + (std::int64_t) size + (size & 1);
        }

        // If a full head is still left in the file, the chunk limit ended the walk. Otherwise the
        // file ended before any data chunk.
        if (position + 8 <= fileSize)
            return "more than " + juce::String (maxChunks) + " chunks before its data chunk (the tool reads at most "
                   + juce::String (maxChunks) + ")";
        return haveFormat ? "it has no data chunk" : "it has no format chunk";
    }

    /** A WAV file read a block at a time, straight from its descriptor. */
    class WavFileSource final : public SignalSource
    {
    public:
        // The source owns the descriptor from here on and closes it in its destructor.
        WavFileSource (int descriptor, const WavLayout& l) : fd (descriptor), layout (l) {}
        ~WavFileSource() override { ::close (fd); }

        int getNumChannels() const override { return layout.channels; }
        juce::int64 getLengthInSamples() const override { return layout.frames; }

        bool readNext (juce::AudioBuffer<float>& dest, int numSamples, juce::String& error) override
        {
            // wanted is the number of frames left, at most numSamples. For example, with 1000
            // frames, position 900 and numSamples 256, 100 frames are decoded and the other 156
            // are zeros.
            const auto wanted = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, layout.frames - position);
            bytes.resize ((size_t) wanted * (size_t) layout.blockAlign);
            // All channels come in one read at a fixed offset, so a file that shrank after its
            // layout was read gives a short read here.
            if (! readExactly (fd, (std::uint64_t) (layout.dataOffset + position * layout.blockAlign), bytes.data(), bytes.size()))
            {
                error = "reading the input failed at frame " + juce::String (position) + " (the file changed while it was read)";
                return false;
            }

            for (int ch = 0; ch < layout.channels; ++ch)
            {
                auto* out = dest.getWritePointer (ch);
                // Samples are interleaved: channel ch starts ch samples into each frame, and the
                // next frame is blockAlign bytes further. dest must hold layout.channels channels
                // of at least numSamples.
                const auto* in = bytes.data() + ch * layout.bytesPerSample;
                for (int i = 0; i < wanted; ++i, in += layout.blockAlign)
                    out[i] = decode (in);
                for (int i = wanted; i < numSamples; ++i)
                    out[i] = 0.0f;
            }
            position += wanted;
            return true;
        }

    private:
        float decode (const unsigned char* p) const
        {
            if (layout.encoding == WavLayout::Encoding::float32)
            {
                float value;
                const auto raw = le32 (p);
                // The float's bits are copied from the little-endian word with memcpy.
                std::memcpy (&value, &raw, sizeof (value));
                return value;
            }
            switch (layout.bytesPerSample)
            {
                // Each width is divided by half its range, so the most negative value is -1.0.
                // 8-bit samples are unsigned with 128 as zero; the wider ones are signed.
                case 1: return (float) ((int) p[0] - 128) / 128.0f;
                case 2: return (float) (std::int16_t) le16 (p) / 32768.0f;
                // The three bytes are placed at the top of a 32-bit word and shifted back down,
                // which carries the sign. For example, bytes 00 00 80 give -8388608, which is
                // -1.0.
                case 3: return (float) ((std::int32_t) (((std::uint32_t) p[0] << 8) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 24)) >> 8) / 8388608.0f;
                // The division is done in double, because a 32-bit integer does not fit exactly in
                // a float.
                default: return (float) ((double) (std::int32_t) le32 (p) / 2147483648.0);
            }
        }

        const int fd;
        const WavLayout layout;
        std::vector<unsigned char> bytes;
        juce::int64 position = 0;
    };
} // namespace

std::unique_ptr<SignalSource> openAudioFile (const juce::File& file, double& sampleRate, juce::String& error)
{
    const auto path = file.getFullPathName().toStdString();
    const auto opened = Varo::Platform::openRegularFile (path);
    if (opened.status != Varo::Platform::FileReadStatus::ok)
    {
        error = "cannot read " + file.getFullPathName() + ": " + describeReadProblem (path, opened.status, 0);
        return nullptr;
    }

    WavLayout layout;
    // If the layout is refused, the descriptor is closed here; on success it goes to the source,
    // and sampleRate is set only then.
    if (const auto problem = readLayout (opened.fd, (std::int64_t) opened.info.st_size, layout); problem.isNotEmpty())
    {
        ::close (opened.fd);
        error = "cannot read audio file " + file.getFullPathName() + ": " + problem;
        return nullptr;
    }
    sampleRate = layout.sampleRate;
    return std::make_unique<WavFileSource> (opened.fd, layout);
}

bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate, juce::String& error)
{
    auto source = openAudioFile (file, sampleRate, error);
    if (source == nullptr)
        return false;
    // AudioBuffer sizes are int, so a file with more frames than an int holds is refused before
    // setSize. The whole file is then read in one readNext.
    if (source->getLengthInSamples() > (juce::int64) std::numeric_limits<int>::max())
    {
        error = "audio file too long: " + file.getFullPathName();
        return false;
    }
    out.setSize (source->getNumChannels(), (int) source->getLengthInSamples());
    return source->readNext (out, out.getNumSamples(), error);
}

//==============================================================================
/** What the WAV writer's stream saw: the first write or seek that failed. */
struct WavFileWriter::StreamState
{
    // The stream sets failed and reason on the first write or seek that fails. The writer object
    // reads them, and the destructor sets failed so that the stream refuses everything after.
    bool failed = false;
    juce::String reason;
};

namespace
{
    // The file, written straight through (no buffer whose last flush nobody could check).
    class CheckedFileStream final : public juce::OutputStream
    {
    public:
        CheckedFileStream (OutputFile& f, std::shared_ptr<WavFileWriter::StreamState> st)
            : file (f), state (std::move (st))
        {
        }

        void flush() override {}
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // Once failed, every later call fails without touching the file. OutputFile has
            // already discarded it, and this keeps the first reason from being overwritten by "it
            // is closed".
            if (state->failed || ! file.seek (newPosition, state->reason))
                return fail();
            position = newPosition;
            return true;
        }

        bool write (const void* data, size_t numBytes) override
        {
            if (state->failed || ! file.write (data, numBytes, state->reason))
                return fail();
            position += (juce::int64) numBytes;
            return true;
        }

    private:
        bool fail()
        {
            state->failed = true;
            return false;
        }

        OutputFile& file;
        std::shared_ptr<WavFileWriter::StreamState> state;
        juce::int64 position = 0;
    };
} // namespace

WavFileWriter::WavFileWriter (std::unique_ptr<OutputFile> f, int channels)
    : file (std::move (f)), numChannels (channels), state (std::make_shared<StreamState>())
{
}

std::unique_ptr<WavFileWriter> WavFileWriter::create (const std::string& target, double sampleRate, int numChannels,
                                                      int bits, juce::String& error)
{
    auto file = OutputFile::create (target, error);
    if (file == nullptr)
        return nullptr;

    std::unique_ptr<WavFileWriter> result (new WavFileWriter (std::move (file), numChannels));
    // checked keeps the stream until the JUCE writer exists and is released only then, so if the
    // writer cannot be made, the unique_ptr deletes the stream.
    auto checked = std::make_unique<CheckedFileStream> (*result->file, result->state);
    juce::WavAudioFormat wav;
    result->writer.reset (wav.createWriterFor (checked.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
    if (result->writer == nullptr)
    {
        error = "cannot create a WAV writer for " + juce::String (bits) + " bits";
        return nullptr; // the file's destructor removes it
    }
    checked.release(); // the writer owns it now
    // Making the writer may already write a header through the stream. A failure there is reported
    // here, and returning null destroys result, which removes the temporary.
    if (result->state->failed)
    {
        error = result->state->reason;
        return nullptr;
    }
    return result;
}

WavFileWriter::~WavFileWriter()
{
    // An unfinished file is removed first (unsynced: nothing of it is wanted); the writer's last
    // header then goes nowhere.
    state->failed = true;
    // After a successful finish the writer is already null and the file is marked finished, so
    // these resets only free memory.
    file.reset();
    writer.reset();
}

bool WavFileWriter::write (const juce::AudioBuffer<float>& block, int numSamples, juce::String& error)
{
    // Only the first numChannels channels of block are written.
    jassert (block.getNumChannels() >= numChannels);
    if (writer != nullptr && numSamples > 0 && ! writer->writeFromFloatArrays (block.getArrayOfReadPointers(), numChannels, numSamples))
    {
        // The stream's reason, when there is one, carries the system's error. Otherwise only the
        // target is named.
        error = state->reason.isNotEmpty() ? state->reason : "writing " + pathText (file->getTarget()) + " failed";
        return false;
    }
    return true;
}

bool WavFileWriter::finish (juce::String& error)
{
    writer.reset(); // writes the header
    if (state->failed)
    {
        error = state->reason;
        return false;
    }
    // The file is finished only after the writer has written its last header without a stream
    // failure. Since the writer is now null, a later write does nothing.
    return file->finish (error);
}

//==============================================================================
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits,
                   juce::String& error)
{
    auto writer = WavFileWriter::create (file.getFullPathName().toStdString(), sampleRate, buffer.getNumChannels(), bits, error);
    // Each step sets error and stops the chain at the first failure. The writer then goes out of
    // scope, which removes the temporary.
    return writer != nullptr && writer->write (buffer, buffer.getNumSamples(), error) && writer->finish (error);
}
} // namespace VaroHost
