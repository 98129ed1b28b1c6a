#include "WavIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace VaroHost
{
namespace
{
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, juce::String& error)
    {
        if (! file.existsAsFile())
        {
            error = "cannot read " + file.getFullPathName() + ": " + (file.isDirectory() ? "it is a folder" : "no such file");
            return nullptr;
        }
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            error = "cannot read audio file: " + file.getFullPathName()
                    + (file.hasReadAccess() ? " (not a WAV or AIFF file this tool reads)" : " (no permission to read it)");
        else if (reader->numChannels < 1 || ! (reader->sampleRate > 0.0))
        {
            error = "cannot read audio file: " + file.getFullPathName() + " (no channels or no sample rate)";
            reader.reset();
        }
        return reader;
    }

    class FileSource final : public SignalSource
    {
    public:
        explicit FileSource (std::unique_ptr<juce::AudioFormatReader> r) : reader (std::move (r)) {}

        int getNumChannels() const override { return (int) reader->numChannels; }
        juce::int64 getLengthInSamples() const override { return reader->lengthInSamples; }

        bool readNext (juce::AudioBuffer<float>& dest, int numSamples, juce::String& error) override
        {
            if (! reader->read (&dest, 0, numSamples, position, true, true))
            {
                error = "reading the input failed at sample " + juce::String (position);
                return false;
            }
            position += numSamples;
            return true;
        }

    private:
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::int64 position = 0;
    };
} // namespace

bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate, juce::String& error)
{
    auto reader = openReader (file, error);
    if (reader == nullptr)
        return false;
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
    {
        error = "audio file too long: " + file.getFullPathName();
        return false;
    }
    out.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&out, 0, (int) reader->lengthInSamples, 0, true, true);
    sampleRate = reader->sampleRate;
    return true;
}

std::unique_ptr<SignalSource> openAudioFile (const juce::File& file, double& sampleRate, juce::String& error)
{
    auto reader = openReader (file, error);
    if (reader == nullptr)
        return nullptr;
    sampleRate = reader->sampleRate;
    return std::make_unique<FileSource> (std::move (reader));
}

//==============================================================================
/** What the WAV writer's stream saw: the first write, seek or flush to the disk that failed. */
struct WavFileWriter::StreamState
{
    bool failed = false;
    juce::String reason;

    void fail (int error)
    {
        if (! failed)
            reason = std::strerror (error);
        failed = true;
    }
};

namespace
{
    // The file, written straight through (no buffer whose last flush nobody could check): a short
    // write is carried on until the system says why it stops, and closing flushes to the disk.
    class CheckedFileStream final : public juce::OutputStream
    {
    public:
        CheckedFileStream (int descriptor, std::shared_ptr<WavFileWriter::StreamState> st)
            : fd (descriptor), state (std::move (st))
        {
        }

        ~CheckedFileStream() override
        {
            if (! state->failed && ::fsync (fd) != 0)
                state->fail (errno);
            if (::close (fd) != 0)
                state->fail (errno);
        }

        void flush() override {}
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            if (::lseek (fd, (off_t) newPosition, SEEK_SET) != (off_t) newPosition)
            {
                state->fail (errno);
                return false;
            }
            position = newPosition;
            return true;
        }

        bool write (const void* data, size_t numBytes) override
        {
            auto* bytes = static_cast<const char*> (data);
            while (numBytes > 0)
            {
                const auto written = ::write (fd, bytes, numBytes);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                {
                    state->fail (written < 0 ? errno : EIO);
                    return false;
                }
                bytes += written;
                numBytes -= (size_t) written;
                position += written;
            }
            return true;
        }

    private:
        const int fd;
        std::shared_ptr<WavFileWriter::StreamState> state;
        juce::int64 position = 0;
    };
} // namespace

WavFileWriter::WavFileWriter (const juce::File& t, const juce::File& temp, int channels)
    : target (t), temporary (temp), numChannels (channels), state (std::make_shared<StreamState>())
{
    const auto path = temporary.getFullPathName().toStdString();
    temporaryPath.assign (path.begin(), path.end());
    temporaryPath.push_back ('\0');
}

std::unique_ptr<WavFileWriter> WavFileWriter::create (const juce::File& target, double sampleRate, int numChannels,
                                                      int bits, juce::String& error)
{
    if (target.isDirectory())
    {
        error = "cannot create " + target.getFullPathName() + ": it is a folder";
        return nullptr;
    }
    if (! target.getParentDirectory().isDirectory())
    {
        error = "cannot create " + target.getFullPathName() + ": no folder " + target.getParentDirectory().getFullPathName();
        return nullptr;
    }

    // Hidden, beside the target (so the final rename stays on one file system), named by process.
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".partial-" + juce::String ((int) getpid()));
    temporary.deleteFile();

    std::unique_ptr<WavFileWriter> result (new WavFileWriter (target, temporary, numChannels));
    const int fd = ::open (result->getTemporaryPath(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error = "cannot create " + target.getFullPathName() + ": " + juce::String (std::strerror (errno));
        result->finished = true; // nothing of ours to remove
        return nullptr;
    }

    auto checked = std::make_unique<CheckedFileStream> (fd, result->state);
    juce::WavAudioFormat wav;
    result->writer.reset (wav.createWriterFor (checked.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
    if (result->writer == nullptr)
    {
        error = "cannot create a WAV writer for " + juce::String (bits) + " bits";
        return nullptr; // the writer's destructor removes the file
    }
    checked.release(); // the writer owns it now
    if (result->state->failed)
    {
        error = "cannot write " + target.getFullPathName() + ": " + result->state->reason;
        return nullptr;
    }
    return result;
}

WavFileWriter::~WavFileWriter()
{
    writer.reset();
    if (! finished)
        temporary.deleteFile();
}

bool WavFileWriter::write (const juce::AudioBuffer<float>& block, int numSamples, juce::String& error)
{
    jassert (block.getNumChannels() >= numChannels);
    if (writer != nullptr && numSamples > 0 && ! writer->writeFromFloatArrays (block.getArrayOfReadPointers(), numChannels, numSamples))
    {
        error = "writing " + target.getFullPathName() + " failed: " + state->reason;
        return false;
    }
    return true;
}

bool WavFileWriter::finish (juce::String& error)
{
    writer.reset(); // writes the header, flushes to the disk, closes
    if (state->failed)
    {
        error = "writing " + target.getFullPathName() + " failed: " + state->reason;
        return false;
    }
    if (std::rename (temporaryPath.data(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = "cannot rename the finished file to " + target.getFullPathName() + ": " + juce::String (std::strerror (errno));
        return false;
    }
    finished = true;
    return true;
}

//==============================================================================
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits,
                   juce::String& error)
{
    auto writer = WavFileWriter::create (file, sampleRate, buffer.getNumChannels(), bits, error);
    return writer != nullptr && writer->write (buffer, buffer.getNumSamples(), error) && writer->finish (error);
}
} // namespace VaroHost
