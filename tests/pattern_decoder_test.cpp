#include "listener/pattern_decoder.h"
#include "listener/tone_detector.h"
#include "listener/wav_reader.h"

#include "fakes/pattern_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

namespace {

// Runs a whole recording through one decoder and returns the patterns in the order they were
// completed. `block` must not be 0, or the loop would never advance.
std::vector<DecodedPattern> Decode(const std::vector<float>& samples, double rate, std::size_t block = 4096,
                                   DeviceSettings* settings = nullptr)
{
    PatternDecoder decoder(rate);
    std::vector<DecodedPattern> all;
    for (std::size_t at = 0; at < samples.size(); at += block) {
        // The last block may be short: 10000 samples in blocks of 4096 are pushed as 4096, 4096
        // and 1808.
        const std::size_t n = std::min(block, samples.size() - at);
        for (auto& p : decoder.Push({samples.data() + at, n}))
            all.push_back(std::move(p));
    }
    // A pattern that the end of the input completes or cuts off comes out here, so the settings
    // are copied only after this call.
    for (auto& p : decoder.Finish())
        all.push_back(std::move(p));
    if (settings)
        *settings = decoder.Settings();
    return all;
}

// Every step of both groups from the tool's own tone images: the device
// sets the step, and every tone and gap measures as sent.
TEST(PatternDecoder, RoundTripOfTheToolsImages)
{
    for (const auto group : {SettingGroup::Attenuation, SettingGroup::DropoutTime}) {
        for (int pulses = 0; pulses <= 8; ++pulses) {
            SCOPED_TRACE(testing::Message() << GroupCaption(group) << " " << pulses << " pulses");
            PatternSynth synth;
            synth.Silence(5500);
            // The length of the lead tone tells the group: 10 s for attenuation, 20 s for dropout
            // time. The closing tone is 10 s for both.
            const std::int32_t lead = group == SettingGroup::Attenuation ? 10000 : 20000;
            synth.ToolTone(lead);
            synth.Silence(400);
            for (int p = 0; p < pulses; ++p) {
                synth.ToolTone(1000);
                synth.Silence(400);
            }
            synth.ToolTone(10000);
            synth.Silence(500);

            DeviceSettings settings;
            const auto patterns = Decode(synth.samples, synth.rate, 4096, &settings);
            ASSERT_EQ(patterns.size(), 1u);
            const DecodedPattern& p = patterns[0];
            EXPECT_EQ(p.group, group);
            EXPECT_TRUE(p.whole);
            EXPECT_EQ(p.pulseCount, pulses);
            // The step is one less than the pulse count, so 2 pulses give step 1 and 8 give step
            // 7. With 0 or 1 pulse the pattern is still whole but selects no step, and the fresh
            // decoder's setting is expected to stay 0.
            const int step = pulses >= 2 ? pulses - 1 : 0;
            EXPECT_EQ(p.step, step);
            EXPECT_EQ(group == SettingGroup::Attenuation ? settings.attenuationStep : settings.dropoutStep, step);
            EXPECT_NEAR(p.startSeconds, 5.5, 0.001);
            // The listed tones are the lead, the pulses and the closing tone, so 8 pulses make 10
            // entries.
            ASSERT_EQ(p.toneMs.size(), static_cast<std::size_t>(pulses) + 2);
            EXPECT_NEAR(p.toneMs.front(), lead, 0.5);
            EXPECT_NEAR(p.toneMs.back(), 10000, 0.5);
            // Gaps are given as the deviation from the nominal length, not as the length itself:
            // the 400 ms sent here must read as about 0.
            for (double gap : p.gapExcessMs)
                EXPECT_NEAR(gap, 0, 0.5);
            // Patterns without a step are left out, since a single pulse is reported as an
            // anomaly. The message may call front() because googletest evaluates it only when the
            // list is not empty.
            if (step) {
                EXPECT_TRUE(p.anomalies.empty()) << p.anomalies.front();
            }
        }
    }
}

// A step number means nothing without its group: step 7 is 60dB in one and 700ms in the other. The
// attenuation steps are not evenly spaced, so they cannot be computed from the number as the
// dropout times can.
TEST(PatternDecoder, StepCaptions)
{
    EXPECT_EQ(StepCaption(SettingGroup::Attenuation, 3), "22dB");
    EXPECT_EQ(StepCaption(SettingGroup::Attenuation, 7), "60dB");
    EXPECT_EQ(StepCaption(SettingGroup::DropoutTime, 1), "100ms");
    EXPECT_EQ(StepCaption(SettingGroup::DropoutTime, 7), "700ms");
}

// Rates, levels from 5 % to full scale, moderate noise, and any block size
// decode the same.
TEST(PatternDecoder, RatesLevelsNoiseAndBlocks)
{
    struct Case {
        double rate, amplitude, noiseRms;
        std::size_t block;
    };
    // Blocks of 1 and 777 samples cut tones and gaps at arbitrary places, so the decoder has to
    // carry its measurements from one Push to the next. At 22050 and 44100 Hz a 2000 Hz cycle is
    // not a whole number of samples.
    for (const Case c : {Case{8000, 1.0, 0, 4096}, Case{44100, 0.05, 0.005, 4096}, Case{48000, 0.5, 0.02, 1},
                         Case{16000, 0.05, 0.01, 777}, Case{22050, 1.0, 0.05, 4096}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, peak " << c.amplitude << ", noise " << c.noiseRms
                                        << ", blocks of " << c.block);
        PatternSynth synth;
        synth.rate = c.rate;
        synth.amplitude = c.amplitude;
        synth.noiseRms = c.noiseRms;
        synth.Silence(1000);
        // Five pulses after a 20 s lead are dropout step 4; the eight after a 10 s lead below are
        // attenuation step 7. Using both groups shows that the later pattern leaves the other
        // group's setting alone.
        synth.Pattern(20000, 5);
        synth.Silence(5500);
        synth.Pattern(10000, 8);
        synth.Silence(300);
        DeviceSettings settings;
        const auto patterns = Decode(synth.WithNoise(), c.rate, c.block, &settings);
        ASSERT_EQ(patterns.size(), 2u);
        EXPECT_EQ(patterns[0].step, 4);
        EXPECT_EQ(patterns[1].step, 7);
        EXPECT_EQ(settings.dropoutStep, 4);
        EXPECT_EQ(settings.attenuationStep, 7);
        for (const auto& p : patterns) {
            // Index 0 is the lead tone, so this is the first pulse.
            EXPECT_NEAR(p.toneMs[1], 1000, 1.0);
            for (double gap : p.gapExcessMs)
                EXPECT_NEAR(gap, 0, 1.0);
        }
    }
}

// A tone's edges, at any phase, level and place: in silence within a sixth
// of a cycle and a sample (a sine reaches half its peak within a sixth of
// a cycle from any phase), and within a few milliseconds under broadband noise at -10 and
// -6 dB of the tone, where single noise samples cross any threshold
// around the edge (the send check allows 10 ms on a tone's length).
TEST(ToneDetector, EdgesHoldUnderNoise)
{
    struct Case {
        double rate, noiseDb, boundMs;
    };
    for (const Case c : {Case{44100, -200, 1 / 12.0 + 1000 / 44100.0}, Case{8000, -200, 1 / 12.0 + 1000 / 8000.0},
                         Case{11025, -10, 4}, Case{44100, -6, 4}, Case{48000, -6, 4}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, noise at " << c.noiseDb << " dB");
        double worst = 0;
        for (unsigned seed = 0; seed < 40; ++seed) {
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> unit(0, 1);
            const double amplitude = 0.05 + 0.9 * unit(random);
            const double phase = 2 * M_PI * unit(random);
            const auto start = static_cast<std::int64_t>(c.rate * (0.3 + 0.01 * unit(random)));
            const auto end = start + static_cast<std::int64_t>(c.rate);
            std::normal_distribution<float> noise(
                0.0f, static_cast<float>(amplitude / std::sqrt(2.0) * std::pow(10, c.noiseDb / 20)));
            std::vector<float> samples(static_cast<std::size_t>(c.rate * 1.6));
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const auto at = static_cast<std::int64_t>(i);
                samples[i] = noise(random);
                if (at >= start && at < end)
                    samples[i] += static_cast<float>(
                        amplitude * std::sin(2 * M_PI * 2000 * static_cast<double>(at - start) / c.rate + phase));
            }
            const auto tones = FindTones(samples, c.rate);
            ASSERT_EQ(tones.size(), 1u) << "seed " << seed;
            const double onsetMs = static_cast<double>(tones[0].start - start) * 1000 / c.rate;
            const double endMs = static_cast<double>(tones[0].end - end) * 1000 / c.rate;
            worst = std::max({worst, std::fabs(onsetMs), std::fabs(endMs), std::fabs(endMs - onsetMs)});
        }
        EXPECT_LE(worst, c.boundMs);
    }
}

// Nothing is set from a pattern that is not whole, and a setting made
// before stays.
TEST(PatternDecoder, BrokenPatternsSetNothing)
{
    struct Case {
        const char* name;
        std::function<void(PatternSynth&)> play;
        // Text that has to occur somewhere in the joined anomalies; the full wording is left free.
        const char* anomaly;
    };
    // The last two rows have clean timing but a count outside 2 to 8: nine pulses would be step 8,
    // one past the highest, and one pulse would be step 0.
    const Case cases[] = {
        {"pulse split by a dropout", [](PatternSynth& s) { s.Pattern(10000, 4, 400, 25); }, "split"},
        {"gap too long", [](PatternSynth& s) { s.Pattern(10000, 4, 1500); }, "too long"},
        {"tone that fits nothing", [](PatternSynth& s) { s.Tone(10000); s.Silence(400); s.Tone(3000); s.Silence(400); s.Tone(10000); },
         "fits no part"},
        {"input ends inside", [](PatternSynth& s) { s.Tone(10000); s.Silence(400); s.Tone(1000); }, "ended"},
        {"nine pulses", [](PatternSynth& s) { s.Pattern(10000, 9); }, "no step"},
        {"one pulse", [](PatternSynth& s) { s.Pattern(10000, 1); }, "no step"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatternSynth synth;
        synth.Pattern(10000, 3); // sets "9dB" first
        synth.Silence(5500);
        c.play(synth);
        DeviceSettings settings;
        const auto patterns = Decode(synth.samples, synth.rate, 4096, &settings);
        // A broken pattern is allowed to fall apart into several, so only a minimum is asked for.
        // Index 0 is the good pattern played first, index 1 the start of the broken one.
        ASSERT_GE(patterns.size(), 2u);
        EXPECT_EQ(patterns[1].step, 0);
        EXPECT_EQ(settings.attenuationStep, 2) << "the step set before stays";
        std::string all;
        for (const auto& a : patterns[1].anomalies)
            all += a + "; ";
        EXPECT_NE(all.find(c.anomaly), std::string::npos) << all;
    }
}

TEST(PatternDecoder, OnlyTheToneCounts)
{
    // The timing is that of a valid four-pulse pattern, so frequency is the sole reason to reject
    // it. 2200 Hz sets how close a wrong tone may come: 10 % off must still be ignored.
    for (const double frequency : {1000.0, 3000.0, 2200.0}) {
        SCOPED_TRACE(frequency);
        PatternSynth synth;
        synth.frequency = frequency;
        synth.Pattern(10000, 4);
        EXPECT_TRUE(Decode(synth.samples, synth.rate).empty());
    }
    PatternSynth noise;
    noise.rate = 44100;
    noise.noiseRms = 0.2;
    noise.Silence(30000);
    EXPECT_TRUE(Decode(noise.WithNoise(), noise.rate).empty());

    // Other sound inside a pattern is reported and does not break it.
    PatternSynth speech;
    // The 150 ms burst at 700 Hz and the 250 ms of silence together fill one normal 400 ms gap.
    // Two pulses follow, hence step 1.
    speech.Tone(10000);
    speech.frequency = 700;
    speech.Tone(150);
    speech.Silence(250);
    speech.frequency = 2000;
    speech.Tone(1000);
    speech.Silence(400);
    speech.Tone(1000);
    speech.Silence(400);
    speech.Tone(10000);
    const auto patterns = Decode(speech.samples, speech.rate);
    ASSERT_EQ(patterns.size(), 1u);
    EXPECT_EQ(patterns[0].step, 1);
    ASSERT_FALSE(patterns[0].anomalies.empty());
    EXPECT_NE(patterns[0].anomalies[0].find("not the 2000 Hz tone"), std::string::npos);
}

// Sound made on the fly from a repeating list of (ms, Hz) parts, 0 Hz for
// silence, so that hours of input need no memory in the test either.
struct Repeating {
    struct Part {
        double ms, hz;
    };
    double rate;
    std::vector<Part> lead; // played once
    std::vector<Part> loop; // then over and over
    std::size_t part = 0;
    // Samples already made of the current part. It is kept between calls, so a tone runs on
    // unbroken across a block boundary.
    std::int64_t inPart = 0;
    // Must be set to false by the caller when `lead` is empty, as Fill would otherwise index an
    // empty vector.
    bool inLead = true;

    void Fill(std::vector<float>& block)
    {
        for (float& s : block) {
            const auto& parts = inLead ? lead : loop;
            const Part& p = parts[part];
            s = p.hz > 0 ? static_cast<float>(0.5 * std::sin(2 * M_PI * p.hz * static_cast<double>(inPart) / rate))
                         : 0.0f;
            // Lengths are rounded to whole samples: 600 ms at 8000 Hz is 4800. The phase starts
            // again at 0 with each part.
            if (++inPart >= std::llround(p.ms * rate / 1000)) {
                inPart = 0;
                // The end of either list leads to the first part of `loop`, so the lead is never
                // played again.
                if (++part == parts.size()) {
                    part = 0;
                    inLead = false;
                }
            }
        }
    }
};

// Input that never lets a pattern end, for half an hour and for twice as
// long: what one pattern lists stays the same size, and its counts go on.
TEST(PatternDecoder, WhatAPatternHoldsIsBounded)
{
    struct Case {
        const char* name;
        std::vector<Repeating::Part> lead, loop;
        std::size_t tonesPerLoop; // tones (after the merging of short holes) each loop adds
        const char* verdict;
    };
    const Case cases[] = {
        // Never quiet for 300 ms: one tone that the holes and bursts of
        // another sound never end.
        {"a chopped tone", {}, {{200, 2000}, {40, 0}, {60, 1000}, {40, 0}}, 0, "stray tone of"},
        // A lead tone, then pulses whose 600 ms gaps each draw a note, and
        // no closing tone ever (the input ends in a gap).
        {"a pattern without end", {{9400, 2000}, {600, 0}}, {{1000, 2000}, {600, 0}}, 1, "ended inside the pattern"},
    };
    constexpr double Rate = 8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the 30 minute result for comparison with the 60 minute one. It is declared per
        // case, so different sounds are never compared.
        std::vector<DecodedPattern> last;
        for (const double minutes : {30.0, 60.0}) {
            Repeating sound{Rate, c.lead, c.loop};
            if (sound.lead.empty())
                sound.inLead = false;
            PatternDecoder decoder(Rate);
            std::vector<DecodedPattern> found;
            std::vector<float> block(4096);
            // Whole blocks are pushed, so the input runs slightly over. Thirty minutes are
            // 14,400,000 samples, sent as 3516 blocks with 1536 samples (192 ms) extra. In the
            // endless pattern these still fall in the final gap and add no tone.
            const auto total = static_cast<std::int64_t>(minutes * 60 * Rate);
            for (std::int64_t at = 0; at < total; at += static_cast<std::int64_t>(block.size())) {
                sound.Fill(block);
                for (auto& p : decoder.Push(block))
                    found.push_back(std::move(p));
            }
            for (auto& p : decoder.Finish())
                found.push_back(std::move(p));

            ASSERT_EQ(found.size(), 1u) << minutes << " min";
            const DecodedPattern& p = found[0];
            EXPECT_LE(p.toneMs.size(), DecodedPattern::MaxListedTones);
            EXPECT_LE(p.gapExcessMs.size(), DecodedPattern::MaxListedTones);
            // A few closing entries may go past the cap. The last must say that others were not
            // listed, and the verdict has to be found even though the list filled up long before
            // the end.
            EXPECT_LE(p.anomalies.size(), DecodedPattern::MaxListedAnomalies + 3);
            // Shows that the cap was really reached; without this the size checks above could pass
            // on a short list.
            EXPECT_GT(p.unlistedAnomalies, 0);
            ASSERT_FALSE(p.anomalies.empty());
            EXPECT_NE(p.anomalies.back().find("not listed"), std::string::npos) << p.anomalies.back();
            std::string all;
            for (const auto& a : p.anomalies)
                all += a + "; ";
            EXPECT_NE(all.find(c.verdict), std::string::npos) << all;
            // Tones are counted to the end, listed or not.
            double loopMs = 0;
            for (const auto& part : c.loop)
                loopMs += part.ms;
            double leadMs = 0;
            for (const auto& part : c.lead)
                leadMs += part.ms;
            // Each loop begins with its tone, so a started loop counts in full. For 30 minutes,
            // (1,800,000 - 10,000) / 1600 = 1118.75 gives 1119 loops, and with the lead 1120
            // tones.
            const double loops = std::ceil((minutes * 60000 - leadMs) / loopMs);
            if (c.tonesPerLoop) {
                EXPECT_EQ(static_cast<double>(p.unlistedTones + static_cast<long long>(p.toneMs.size())),
                          1 + loops * static_cast<double>(c.tonesPerLoop));
            }
            if (!last.empty()) {
                EXPECT_EQ(p.toneMs.size(), last[0].toneMs.size());
                EXPECT_EQ(p.anomalies.size(), last[0].anomalies.size());
                EXPECT_GT(p.unlistedAnomalies, last[0].unlistedAnomalies);
            }
            last = std::move(found);
        }
    }
}

// Builds a file with a 16-byte format chunk, an odd-sized LIST chunk to be skipped, and the
// samples. `dataSize` is written as given, independent of the real length of `data`, so that a
// header can misstate it.
std::string Wav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                const std::string& data, std::uint32_t dataSize)
{
    // The lowest n bytes of v, least significant first, as RIFF stores numbers: le(8000, 4) gives
    // 40 1F 00 00.
    auto le = [](std::uint32_t v, int n) {
        std::string s;
        for (int k = 0; k < n; ++k)
            s += static_cast<char>((v >> (8 * k)) & 0xFF);
        return s;
    };
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    // The zero byte after "abc" pads the 3-byte chunk to an even length; a reader that did not
    // skip it would look for the data chunk one byte too early.
    return "RIFF" + le(36 + static_cast<std::uint32_t>(data.size()), 4) + "WAVE" + "fmt " + le(16, 4) + le(tag, 2) +
           le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2) + "LIST" + le(3, 4) +
           "abc" + std::string(1, '\0') + "data" + le(dataSize, 4) + data;
}

// An extensible format chunk (40 bytes) whose sub-format GUID opens with
// `tag`, followed by `tail`, and 16-bit mono samples.
std::string ExtensibleWav(std::uint16_t tag, const std::string& tail, const std::string& data)
{
    auto le = [](std::uint32_t v, int n) {
        std::string s;
        for (int k = 0; k < n; ++k)
            s += static_cast<char>((v >> (8 * k)) & 0xFF);
        return s;
    };
    // With a tail of 14 bytes the fields add up to the 40 of this chunk: 16 basic bytes, 2 for the
    // extension size, and the 22 it announces.
    const std::string fmt = le(0xFFFE, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2) + le(22, 2) +
                            le(16, 2) + le(4, 4) + le(tag, 2) + tail;
    const std::string body = "WAVE" + std::string("fmt ") + le(static_cast<std::uint32_t>(fmt.size()), 4) + fmt +
                             "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// The length is passed explicitly because the bytes begin with zeros, at which a plain C string
// would end.
const std::string PcmGuidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);

TEST(WavReader, ExtensibleFormatNeedsTheWholeGuid)
{
    std::istringstream good(ExtensibleWav(1, PcmGuidTail, std::string("\x00\x40", 2)));
    WavReader reader(good);
    std::vector<float> out;
    // Read appends to the vector and returns false at the end, so the empty loop collects the
    // whole file.
    while (reader.Read(16, out)) {
    }
    EXPECT_EQ(out, std::vector<float>{0.5f});

    // The tag's two bytes are right in each; one byte of the rest is not.
    for (const std::size_t wrong : {0u, 4u, 8u, 13u}) {
        std::string tail = PcmGuidTail;
        // XOR with a non-zero value is certain to change the byte, whatever it was.
        tail[wrong] = static_cast<char>(tail[wrong] ^ 0x5A);
        std::istringstream in(ExtensibleWav(1, tail, std::string("\x00\x40", 2)));
        try {
            WavReader r(in);
            // The tail starts after the two tag bytes, hence the + 2: index 13 is byte 15, the
            // last of the GUID.
            ADD_FAILURE() << "a GUID wrong in byte " << wrong + 2 << " was read as PCM";
        } catch (const WavError& e) {
            EXPECT_NE(std::string(e.what()).find("sub-format"), std::string::npos) << e.what();
        }
    }
}

TEST(WavReader, FormatsAndDamage)
{
    // Stereo 16-bit: the first channel is read.
    std::istringstream stereo(Wav(1, 2, 8000, 16, std::string("\x00\x40\x00\x80\x00\xC0\xFF\x7F", 8), 8));
    WavReader reader(stereo);
    std::vector<float> out;
    while (reader.Read(1, out)) {
    }
    EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f}));

    // An unfinished recording's size means "to the end"; a data size past
    // the end reads what is there, and then says the file is cut short.
    for (const std::uint32_t size : {0xFFFFFFFFu, 0u, 1000000u}) {
        std::istringstream in(Wav(1, 1, 8000, 8, std::string("\x80\xFF\x00", 3), size));
        WavReader r(in);
        std::vector<float> s;
        std::string error;
        try {
            while (r.Read(2, s)) {
            }
        } catch (const WavError& e) {
            error = e.what();
        }
        EXPECT_EQ(s.size(), 3u) << size;
        EXPECT_EQ(error, size == 1000000u ? "the data chunk is cut short: 3 of its 1000000 bytes are there" : "")
            << size;
    }

    struct Bad {
        std::string bytes;
        const char* says;
    };
    const Bad bad[] = {
        {"", "not a RIFF/WAVE"},
        {std::string("RIFF\x10\0\0\0WAVEdata\0\0\0\0", 20), "before the format"},
        {Wav(1, 1, 8000, 12, "", 0), "unsupported sample format"},
        {Wav(1, 0, 8000, 16, "", 0), "channel count"},
        {Wav(1, 1, 100, 16, "", 0), "sample rate"},
        {std::string("RIFF\0\0\0\0WAVEjunk\xFF\xFF\xFF\xFF", 20), "past the end"},
        // Two format chunks: which one the samples are in is anyone's guess.
        {std::string("RIFF\0\0\0\0WAVE", 12) + Wav(1, 1, 8000, 16, "", 0).substr(12, 24) +
             Wav(1, 2, 44100, 8, "", 0).substr(12),
         "a second format chunk"},
        // A chunk of odd size written without the pad byte after it.
        {std::string("RIFF\0\0\0\0WAVELIST\x03\0\0\0abcdata\0\0\0\0", 31),
         "chunk \"LIST\" has the odd size 3 but no pad byte after it"},
    };
    for (const Bad& b : bad) {
        std::istringstream in(b.bytes);
        try {
            WavReader r(in);
            ADD_FAILURE() << "accepted: " << b.says;
        } catch (const WavError& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
}

} // namespace
