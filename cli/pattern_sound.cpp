/*
 * Renders the programming sequence into memory and stores samples as a WAVE file. PatternSound
 * hands the sequence an output whose streams append to one vector, so tones and waits land there
 * in playing order and nothing is sounded. WriteWaveFile builds the complete file image first,
 * writes it under a temporary name and gives it the wanted name only once it is flushed. Failures
 * while rendering are thrown, failures while writing come back as text.
 */
#include "cli/pattern_sound.h"

#include "player/pcm_samples.h"
#include "player/sound_output.h"
#include "player/wave_image.h"
#include "tone/programming_sequence.h"
#include "tone/sequence_stream.h"
#include "tone/tone_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends to a vector it does not own, so the KeptOutput that opened it must outlive it.
class KeptStream final : public SoundStream {
public:
    explicit KeptStream(std::vector<std::int16_t>& samples) : samples_(samples) {}

    void PlayImage(std::span<const std::uint8_t> image) override
    {
        const WaveImageView wave = ParseWaveImage(image);
        if (!IsPlayablePcm(wave) || wave.channels != ToneChannels)
            throw SoundOutputError("sound image is not mono 8- or 16-bit PCM");
        const std::size_t at = samples_.size();
        // Grown before data() is taken, since growing may move the samples; the conversion then
        // fills the new tail in place.
        samples_.resize(at + SampleCount(wave));
        ConvertToS16(wave, 0, SampleCount(wave), samples_.data() + at);
    }
    void PlaySilence(std::int32_t milliseconds) override
    {
        // The 64-bit product keeps a long wait from overflowing before the division. resize()
        // fills the new samples with zeros, which is the silence.
        if (milliseconds > 0)
            samples_.resize(samples_.size() + static_cast<std::size_t>(std::int64_t{milliseconds} * ToneSampleRate / 1000));
    }
    void Finish() override {}

private:
    std::vector<std::int16_t>& samples_;
};

class KeptOutput final : public SoundOutput {
public:
    std::unique_ptr<SoundStream> OpenStream(std::int32_t sampleRate, std::int32_t channels) override
    {
        // All streams share one vector and one file header, so a differing rate or channel count
        // cannot be accepted.
        if (sampleRate != ToneSampleRate || channels != ToneChannels)
            throw SoundOutputError("unexpected stream format");
        return std::make_unique<KeptStream>(samples);
    }
    void Abort() override {}

    std::vector<std::int16_t> samples;
};

// The sound is all that is kept: the status texts go nowhere.
class SilentPanel final : public ProgrammingPanel {
public:
    void ShowStatus(const std::string&) override {}
    void PatternEnded() override {}
};

// Lowest byte first, whatever the machine's own order: 0x0102 in 2 bytes becomes 02 01.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The header takes 44 bytes, and the RIFF size counts all that follows its own field, hence 36
// plus the data. For 1000 samples the data size is 2000, the RIFF size 2036 and the file 2044
// bytes long.
std::vector<std::uint8_t> WaveFile(const std::vector<std::int16_t>& samples)
{
    constexpr std::uint32_t BytesPerSample = 2;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * BytesPerSample);
    std::vector<std::uint8_t> file;
    file.reserve(44 + dataBytes);
    file.insert(file.end(), RiffTag, RiffTag + 4);
    PutLe(file, 36 + dataBytes, 4);
    file.insert(file.end(), WaveTag, WaveTag + 4);
    file.insert(file.end(), FmtTag, FmtTag + 4);
    PutLe(file, 16, 4);
    PutLe(file, 1, 2); // PCM
    PutLe(file, ToneChannels, 2);
    PutLe(file, ToneSampleRate, 4);
    PutLe(file, ToneSampleRate * ToneChannels * BytesPerSample, 4);
    PutLe(file, ToneChannels * BytesPerSample, 2);
    PutLe(file, 8 * BytesPerSample, 2);
    file.insert(file.end(), DataTag, DataTag + 4);
    PutLe(file, dataBytes, 4);
    for (const std::int16_t sample : samples)
        PutLe(file, static_cast<std::uint16_t>(sample), 2);
    return file;
}

std::string Reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// "a.wav" gives ".", "/a.wav" gives "/" and "/tmp/a.wav" gives "/tmp".
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::vector<std::int16_t> PatternSound(const PanelState& panel)
{
    KeptOutput output;
    SilentPanel silent;
    PlayProgrammingSequence(panel, silent, output);
    // A member is not moved on return by itself; without std::move the whole sound would be
    // copied.
    return std::move(output.samples);
}

std::string WriteWaveFile(const std::string& path, const std::vector<std::int16_t>& samples, bool replace)
{
    const std::vector<std::uint8_t> bytes = WaveFile(samples);
    // The new file lies beside the target, so the link or rename that puts
    // it in place stays on one file system and is one step.
    const std::string folder = FolderOf(path);
    std::string temporary = folder + "/.ondrix-export-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Reason(folder);
    // The reason is taken first, because close and unlink may overwrite errno.
    const auto fail = [&](const std::string& why) {
        const std::string reason = Reason(why);
        close(fd);
        unlink(temporary.c_str());
        return reason;
    };
    // As any new file of the user's: the umask decides (mkostemp makes it 0600).
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0)
        return fail(temporary);
    // write may take only part of the data, or be interrupted before taking any; the loop goes on
    // from what is done.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(temporary);
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0)
        return fail(temporary);
    // Does not go through fail(), which would close the descriptor a second time.
    if (close(fd) != 0) {
        const std::string reason = Reason(temporary);
        unlink(temporary.c_str());
        return reason;
    }
    // link() never replaces: an existing file makes it fail, whoever made
    // it and whenever.
    const int placed = replace ? rename(temporary.c_str(), path.c_str()) : link(temporary.c_str(), path.c_str());
    // Kept because the unlink below may change errno. After link() the file has two names, so the
    // temporary one goes whether or not the link succeeded; a successful rename has already used
    // it up.
    const int placedErrno = errno;
    if (!replace)
        unlink(temporary.c_str());
    if (placed != 0) {
        if (replace)
            unlink(temporary.c_str());
        errno = placedErrno;
        return Reason(path);
    }
    // The new name on the disk too.
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}
