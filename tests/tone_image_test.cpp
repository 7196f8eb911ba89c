/*
 * Pins down the byte image of a sine tone and the rules for playing one. The image tests build a
 * tone with BuildSineToneImage and split it at byte 46: Le32At reads size fields in the header,
 * Samples takes the 8-bit data behind it. Fixed values cover the header and the pattern tone, and
 * a per-sample reference covers other frequencies, lengths and amplitudes. The PlaySineTone tests
 * run on a virtual timeline and a recording message box, so they need no sound device.
 */
#include "tone/play_sine_tone.h"
#include "tone/tone_image.h"

#include "fakes/virtual_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace {

std::uint32_t Le32At(const std::vector<std::uint8_t>& image, std::size_t offset)
{
    // The top byte is widened first: it would otherwise promote to int, and 0x80 or more shifted
    // by 24 would reach the sign bit. Indexing is unchecked, so the image must hold four bytes
    // from the offset.
    return image[offset] | (image[offset + 1] << 8) | (image[offset + 2] << 16) |
           (std::uint32_t{image[offset + 3]} << 24);
}

std::vector<std::uint8_t> Samples(const std::vector<std::uint8_t>& image)
{
    // Needs at least the 46 header bytes; an image of exactly 46 gives an empty vector.
    return {image.begin() + 46, image.end()};
}

TEST(ToneImage, SizesFollowTheDuration)
{
    struct Case {
        std::int32_t durationMs;
        std::uint32_t samples;
    };
    // Fractions of a sample are dropped: 999 ms x 11025 / 1000 = 11013.975 gives 11013.
    for (const Case c : {Case{1000, 11025}, Case{10000, 110250}, Case{20000, 220500}, Case{0, 0},
                         Case{1, 11}, Case{999, 11013}}) {
        SCOPED_TRACE(c.durationMs);
        const auto image = BuildSineToneImage(2000, c.durationMs, 127);
        EXPECT_EQ(image.size(), 46u + c.samples) << "no pad byte after odd data";
        // This size leaves out the first 8 bytes of the image, hence 46 - 8 = 38 plus the samples.
        EXPECT_EQ(Le32At(image, 4), 38u + c.samples);
        EXPECT_EQ(Le32At(image, 42), c.samples);
    }
}

TEST(ToneImage, HeaderOfTheOneSecondToneByteForByte)
{
    const std::vector<std::uint8_t> expected = {
        0x52, 0x49, 0x46, 0x46, 0x37, 0x2B, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74, 0x20,
        0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x11, 0x2B, 0x00, 0x00,
        0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x64, 0x61, 0x74, 0x61, 0x11, 0x2B, 0x00, 0x00};
    // Comparing the whole header also catches changes in fields that the size test does not read.
    const auto image = BuildSineToneImage(2000, 1000, 127);
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 46), expected);
}

TEST(ToneImage, PatternToneSamples)
{
    const auto samples = Samples(BuildSineToneImage(2000, 20000, 127));
    const std::vector<std::uint8_t> first16 = {0x7F, 0xF2, 0xDF, 0x5D, 0x02, 0x39, 0xC1, 0xFD,
                                               0xA5, 0x21, 0x0B, 0x7C, 0xF0, 0xE1, 0x60, 0x03};
    EXPECT_EQ(std::vector<std::uint8_t>(samples.begin(), samples.begin() + 16), first16);

    // One repeat is 441 samples (80 cycles): 127 at 0, 113 and 328, bytes
    // from 1 to 253, summing to 441 x 127.
    const std::vector<std::uint8_t> repeat(samples.begin(), samples.begin() + 441);
    EXPECT_EQ(*std::min_element(repeat.begin(), repeat.end()), 1);
    EXPECT_EQ(*std::max_element(repeat.begin(), repeat.end()), 253);
    // The int start value makes the sum an int; a byte-sized one would wrap.
    EXPECT_EQ(std::accumulate(repeat.begin(), repeat.end(), 0), 56007);
    std::vector<std::size_t> centred;
    for (std::size_t i = 0; i < repeat.size(); ++i)
        if (repeat[i] == 127)
            centred.push_back(i);
    EXPECT_EQ(centred, (std::vector<std::size_t>{0, 113, 328}));
    // ASSERT stops at the first mismatch, where EXPECT could report one for each of some 220000
    // samples.
    for (std::size_t i = 441; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], samples[i % 441]) << "sample " << i;
}

TEST(ToneImage, SilentTonesAreCentred)
{
    for (const auto& [frequency, amplitude] : {std::pair{2000, 0}, std::pair{0, 127}}) {
        const auto samples = Samples(BuildSineToneImage(frequency, 1000, static_cast<std::uint8_t>(amplitude)));
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::uint8_t b) { return b == 127; }))
            << frequency << " Hz at amplitude " << amplitude;
    }
}

TEST(ToneImage, AmplitudeAbove127Wraps)
{
    const auto samples = Samples(BuildSineToneImage(2000, 10, 200));
    EXPECT_EQ(samples[1], 0x34); // t = 181, 181 + 127 = 308, low byte 0x34
}

// The fast builder copies one period on; it must give exactly what the
// formula gives sample by sample, also where the rounding of 2 pi x f grows
// over a long tone and for frequencies with long periods.
TEST(ToneImage, EqualsThePerSampleFormula)
{
    struct Case {
        std::int32_t frequency;
        std::int32_t durationMs;
        std::uint8_t amplitude;
    };
    for (const Case c : {Case{2000, 20000, 127}, Case{6615, MaxToneDurationMs, 255}, Case{1, 3000, 127},
                         Case{-440, 2000, 90}, Case{4409, 60000, 200}, Case{1234, 194000, 255}}) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz " << c.durationMs << " ms a=" << int(c.amplitude));
        const auto samples = Samples(BuildSineToneImage(c.frequency, c.durationMs, c.amplitude));
        // Sized from the image itself, so a wrong length would pass here; SizesFollowTheDuration
        // checks that.
        std::vector<std::uint8_t> reference(samples.size());
        SineToneSamplesReference(c.frequency, c.amplitude, 0, static_cast<std::int64_t>(reference.size()),
                                 reference.data());
        ASSERT_EQ(samples, reference);
    }
}

TEST(ToneImage, DurationsOutsideTheContractStayDefined)
{
    // A negative duration gives the same header-only image as a duration of 0.
    EXPECT_EQ(BuildSineToneImage(2000, -5, 127).size(), 46u);
    EXPECT_EQ(Le32At(BuildSineToneImage(2000, -5, 127), 4), 38u);
    // Just past the 32-bit product's limit the count does not wrap.
    EXPECT_EQ(ToneSampleCount(MaxToneDurationMs + 1), 2147493);
    // About 23.7 x 10^9 samples, which needs the 64-bit product and exceeds 4294967295, the
    // largest 32-bit size.
    EXPECT_EQ(ToneSampleCount(INT32_MAX), std::int64_t{INT32_MAX} * 11025 / 1000);
    // More samples than RIFF's 32-bit sizes can describe is refused.
    EXPECT_THROW(BuildSineToneImage(2000, INT32_MAX, 127), std::length_error);
}

TEST(PlaySineTone, FrequencyLimit)
{
    VirtualTimeline timeline;
    TimelinePlayer player(timeline);
    RecordingMessageBox messages;
    ToneOutput output{player, messages};

    PlaySineTone(output, 6615, 1000, 127);
    ASSERT_EQ(timeline.tones.size(), 1u);
    EXPECT_TRUE(messages.shown.empty());

    // One hertz above the accepted 6615; the count stays at 1 because the first tone is still
    // recorded.
    PlaySineTone(output, 6616, 1000, 127);
    EXPECT_EQ(timeline.tones.size(), 1u) << "a refused tone plays nothing";
    EXPECT_EQ(messages.shown, std::vector<std::string>{"Sample rate of 11025 is too Low to play a tone of 6616Hz"});
}

TEST(PlaySineTone, EmptyToneStillGoesToThePlayer)
{
    VirtualTimeline timeline;
    TimelinePlayer player(timeline);
    RecordingMessageBox messages;
    ToneOutput output{player, messages};
    PlaySineTone(output, 2000, 0, 127);
    // Must be an ASSERT, as the next line indexes the first tone.
    ASSERT_EQ(timeline.tones.size(), 1u);
    EXPECT_EQ(timeline.tones[0].image.size(), 46u);
}

} // namespace
