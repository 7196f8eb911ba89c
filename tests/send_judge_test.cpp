// The judge of a send: what a monitor heard against what was written, on
// synthesized sound, each fault placed where a test wants it.
#include "check/recording_clock.h"
#include "check/send_judge.h"
#include "tone/programming_sequence.h"

#include "fakes/pattern_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

constexpr double Rate = 11025;
constexpr double Amplitude = 0.9;

struct Part {
    bool tone;
    double ms;
};

// An attenuation pattern with `pulses` pulses, after a pause, as the
// sequence writes it.
std::vector<Part> AttenuationPattern(int pulses)
{
    std::vector<Part> parts{{false, 1000}, {true, AttenuationLeadMs}, {false, GapMs}};
    for (int p = 0; p < pulses; ++p) {
        parts.push_back({true, PulseMs});
        parts.push_back({false, GapMs});
    }
    parts.push_back({true, ClosingMs});
    return parts;
}

struct SendRun {
    std::vector<Part> written;
    // Changes what the output plays: called with the synth and the part about to be played.
    std::function<void(PatternSynth&, std::size_t index, const Part&)> play;
    double recordRate = Rate;
    double leadInMs = 300;  // recorded before the stream's first sample
    double afterMs = 400;   // recorded after its last
    bool finish = true;
    // The recorder tells, once the recording has passed the end of part
    // `lostAfter`, that it lost `lostMs` (RecordingClock) somewhere before.
    std::size_t lostAfter = SIZE_MAX;
    double lostMs = 0;
    // The monitor's own volume (linear): scales everything recorded.
    double monitorGain = 1.0;
    // Changes the whole recording once it is made (sound under every part).
    std::function<void(std::vector<float>&, double rate)> over;
};

SendJudge Judge(const SendRun& run)
{
    SendJudge judge(Rate, Amplitude);
    for (const Part& part : run.written) {
        const auto frames = static_cast<std::int64_t>(part.ms * Rate / 1000);
        part.tone ? judge.ExpectTone(frames) : judge.ExpectSilence(frames);
    }
    judge.EndPattern();

    PatternSynth synth;
    synth.rate = run.recordRate;
    synth.amplitude = Amplitude;
    synth.Silence(run.leadInMs);
    std::size_t lostAt = SIZE_MAX;
    for (std::size_t i = 0; i < run.written.size(); ++i) {
        const Part& part = run.written[i];
        if (run.play)
            run.play(synth, i, part);
        else
            part.tone ? synth.Tone(part.ms) : synth.Silence(part.ms);
        if (i == run.lostAfter)
            lostAt = synth.samples.size();
    }
    synth.Silence(run.afterMs);
    if (run.over)
        run.over(synth.samples, run.recordRate);
    for (float& sample : synth.samples)
        sample = static_cast<float>(sample * run.monitorGain);

    judge.StartRecording(run.recordRate, run.monitorGain);
    // In the recorder's fragments of about 100 ms.
    const std::size_t piece = static_cast<std::size_t>(run.recordRate / 10);
    for (std::size_t at = 0; at < synth.samples.size(); at += piece) {
        if (at >= lostAt)
            judge.RecordingLost(run.lostMs);
        judge.Push(std::span<const float>(synth.samples).subspan(at, std::min(piece, synth.samples.size() - at)));
    }
    if (run.finish)
        judge.Finish();
    return judge;
}

// Plays part `which` through `change` and every other part as written.
std::function<void(PatternSynth&, std::size_t, const Part&)> Change(std::size_t which,
                                                                   std::function<void(PatternSynth&, const Part&)> change)
{
    return [which, change](PatternSynth& synth, std::size_t index, const Part& part) {
        if (index == which)
            change(synth, part);
        else
            part.tone ? synth.Tone(part.ms) : synth.Silence(part.ms);
    };
}

TEST(SendJudge, CleanPatternsAreHeardAtAnyRecordingRate)
{
    for (double rate : {11025.0, 44100.0, 48000.0}) {
        for (int pulses : {0, 2, 8}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(pulses) + " pulses");
            SendRun run;
    run.written = AttenuationPattern(pulses);
            run.recordRate = rate;
            const SendJudge judge = Judge(run);
            EXPECT_FALSE(judge.Failed()) << judge.Fault()->summary;
            EXPECT_TRUE(judge.AllTonesHeard());
            EXPECT_EQ(judge.PatternsHeard(), 1u);
        }
    }
}

// The pattern is judged from the sound alone, without the end of the
// recording: "fertig" does not wait for the writer to stop.
TEST(SendJudge, APatternIsHeardWithinHalfASecondOfItsLastTone)
{
    SendRun run;
    run.written = AttenuationPattern(2);
    run.afterMs = 400;
    run.finish = false;
    const SendJudge judge = Judge(run);
    EXPECT_FALSE(judge.Failed());
    EXPECT_EQ(judge.PatternsHeard(), 1u);
}

TEST(SendJudge, FaultsOfTheOutputAreNamedByToneAndFigure)
{
    const auto tone = [](double ms) { return [ms](PatternSynth& s, const Part&) { s.Tone(ms); }; };
    const auto silence = [](double ms) { return [ms](PatternSynth& s, const Part&) { s.Silence(ms); }; };
    struct Case {
        const char* what;
        std::size_t part; // index into AttenuationPattern(2)
        std::function<void(PatternSynth&, const Part&)> change;
        const char* summary; // empty: no fault
    };
    const std::vector<Case> cases{
        {"a stalled server's hole in a pulse", 3,
         [](PatternSynth& s, const Part&) {
             s.Tone(457);
             s.Silence(85);
             s.Tone(543);
         },
         "Ton 2 (Impuls 1) der Dämpfung hatte nach 457 ms eine Lücke von 85 ms"},
        {"a 20 ms dropout in the lead tone", 1,
         [](PatternSynth& s, const Part&) {
             s.Tone(3000);
             s.Silence(20);
             s.Tone(7000);
         },
         "Ton 1 (Leitton) der Dämpfung hatte nach 3000 ms eine Lücke von 20 ms"},
        {"a gap held up by a stall", 4, silence(485), ""},
        {"a gap held up too long", 4, silence(550), "Die Pause vor Ton 3 (Impuls 2) der Dämpfung war 550 ms statt 400 ms lang"},
        {"a gap cut short", 2, silence(250), "Die Pause vor Ton 2 (Impuls 1) der Dämpfung war 250 ms statt 400 ms lang"},
        {"a pulse cut short", 5, tone(970), "Ton 3 (Impuls 2) der Dämpfung war 970 ms statt 1000 ms lang"},
        {"a pulse cut short, a hair quiet", 5,
         [](PatternSynth& s, const Part&) {
             const double was = s.amplitude;
             s.amplitude = was * std::pow(10, -0.03 / 20);
             s.Tone(970);
             s.amplitude = was;
         },
         "Ton 3 (Impuls 2) der Dämpfung war 970 ms statt 1000 ms lang"},
        {"the closing tone missing", 7, silence(10000), "Ton 4 (Schlusston) der Dämpfung wurde nicht gehört"},
        {"a tone 2 dB quiet", 3,
         [](PatternSynth& s, const Part& p) {
             const double was = s.amplitude;
             s.amplitude = was * std::pow(10, -2.0 / 20);
             s.Tone(p.ms);
             s.amplitude = was;
         },
         "Ton 2 (Impuls 1) der Dämpfung war 2.0 dB zu leise"},
        {"another program's 2000 Hz in a gap", 4,
         [](PatternSynth& s, const Part&) {
             s.Silence(150);
             s.Tone(100);
             s.Silence(150);
         },
         "In der Pause vor Ton 3 (Impuls 2) der Dämpfung erklang ein 2000-Hz-Ton von 100 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendRun run;
    run.written = AttenuationPattern(2);
        run.play = Change(c.part, c.change);
        const SendJudge judge = Judge(run);
        if (std::string(c.summary).empty()) {
            EXPECT_FALSE(judge.Failed()) << judge.Fault()->summary;
            EXPECT_EQ(judge.PatternsHeard(), 1u);
            continue;
        }
        ASSERT_TRUE(judge.Failed());
        EXPECT_EQ(judge.Fault()->summary.rfind(c.summary, 0), 0u) << judge.Fault()->summary;
        EXPECT_EQ(judge.PatternsHeard(), 0u) << "a pattern with a fault is never heard whole";
        EXPECT_FALSE(judge.Fault()->figures.empty()) << "the figures go with the fault";
        for (const std::string& line : judge.Fault()->figures)
            EXPECT_EQ(line.find("-0.0 dB"), std::string::npos) << "a level of zero has no sign: " << line;
    }
}

TEST(SendJudge, AnotherProgramsToneBeforeThePatternFailsTheSend)
{
    SendRun run;
    run.written = AttenuationPattern(2);
    run.play = Change(0, [](PatternSynth& s, const Part&) {
        s.Silence(300);
        s.Tone(200);
        s.Silence(500);
    });
    EXPECT_TRUE(Judge(run).Failed());
}

// A monitor of another output hears nothing of the send.
TEST(SendJudge, NothingHeardIsNoSend)
{
    SendRun run;
    run.written = AttenuationPattern(2);
    run.play = [](PatternSynth& s, std::size_t, const Part& p) { s.Silence(p.ms); };
    const SendJudge judge = Judge(run);
    ASSERT_TRUE(judge.Failed());
    EXPECT_EQ(judge.Fault()->summary, "Ton 1 (Leitton) der Dämpfung wurde nicht gehört");
}

// Speech-band sound over a tone: the device's detector weighs the 2000 Hz
// share of every 10 ms. Quieter sound leaves the tone whole, and the check
// quiet; sound as loud as the tone may split it for the device, and then
// the check fails the send. Either way the check says what the device's
// reading of the same sound says.
TEST(SendJudge, SoundOfOtherPitchOverAToneFailsTheSendExactlyWhenItSplitsTheTone)
{
    struct Case {
        double share; // of the tone's amplitude
        bool splits;  // the tone, for the device's detector
    };
    for (const Case& c : {Case{0.3, false}, Case{0.7, false}, Case{1.0, true}}) {
        const double share = c.share;
        SCOPED_TRACE("500 Hz at " + std::to_string(share) + " of the tone");
        std::vector<float> heard;
        SendRun run;
        run.written = AttenuationPattern(2);
        run.play = Change(1, [share, &heard](PatternSynth& s, const Part& p) {
            const std::size_t at = s.samples.size();
            s.Tone(p.ms);
            for (std::size_t i = 0; i < static_cast<std::size_t>(s.rate * 2); ++i) // two seconds of it
                s.samples[at + 22050 + i] += static_cast<float>(
                    share * s.amplitude * std::sin(2 * M_PI * 500 * static_cast<double>(i) / s.rate));
            heard = s.samples;
        });
        const SendJudge judge = Judge(run);
        // The lead tone as the device's detector finds it in the same sound.
        const auto tones = FindTones(heard, Rate);
        const bool split = tones.size() > 1; // the sound up to the end of the lead tone holds it alone
        EXPECT_EQ(split, c.splits);
        EXPECT_EQ(judge.Failed(), split) << (judge.Failed() ? judge.Fault()->summary : "heard");
        if (split && judge.Failed()) {
            // The figures say it as the summary does: broken, not a gap of 0 ms.
            std::string figures;
            for (const std::string& line : judge.Fault()->figures)
                figures += line + "\n";
            EXPECT_NE(figures.find("unterbrochen nach"), std::string::npos) << figures;
            EXPECT_EQ(figures.find("Lücke von 0 ms"), std::string::npos) << figures;
        }
    }
}

// Sound where silence was written, weighed as the device's detector weighs
// the 2000 Hz band. A pitch the 10 ms filter passes almost whole, at or
// above half the weakest tone the detector takes (-46 dBFS), fails the
// send; quieter, or of another pitch however loud, it does not.
TEST(SendJudge, SoundInTheTonesBandInAGapFailsTheSendOtherSoundDoesNot)
{
    const auto sine = [](double hz, double dbfs) {
        return [hz, dbfs](std::vector<float>& out, double rate) {
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] += static_cast<float>(std::pow(10, dbfs / 20) * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
        };
    };
    const auto noise = [](double rms) {
        return [rms](std::vector<float>& out, double) {
            std::mt19937 random(7);
            std::normal_distribution<float> value(0.0f, static_cast<float>(rms));
            for (float& sample : out)
                sample += value(random);
        };
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<float>&, double rate)> add; // into 200 ms in the middle of a gap
        bool fails;
    };
    const std::vector<Case> cases{
        {"2000 Hz at -40 dBFS", sine(2000, -40), true},
        {"2000 Hz at -44 dBFS, under the detector's own bound", sine(2000, -44), true},
        {"2000 Hz at -50 dBFS", sine(2000, -50), false},
        {"1990 Hz at -40 dBFS", sine(1990, -40), true},
        {"2010 Hz at -40 dBFS", sine(2010, -40), true},
        {"2150 Hz at -20 dBFS", sine(2150, -20), false},
        {"700 Hz at -20 dBFS", sine(700, -20), false},
        {"a chime of 880 and 1760 Hz at -12 dBFS",
         [sine](std::vector<float>& out, double rate) {
             sine(880, -12)(out, rate);
             sine(1760, -18)(out, rate);
         },
         false},
        {"broadband noise at -6 dB of the tones", noise(Amplitude / std::sqrt(2.0) / 2), false},
    };
    for (double rate : {11025.0, 48000.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(rate) + " Hz");
            SendRun run;
            run.written = AttenuationPattern(2);
            run.recordRate = rate;
            run.play = Change(4, [&c](PatternSynth& s, const Part&) {
                s.Silence(100);
                std::vector<float> stray(static_cast<std::size_t>(s.rate / 5), 0.0f);
                c.add(stray, s.rate);
                s.samples.insert(s.samples.end(), stray.begin(), stray.end());
                s.Silence(100);
            });
            const SendJudge judge = Judge(run);
            EXPECT_EQ(judge.Failed(), c.fails) << (judge.Failed() ? judge.Fault()->summary : "heard");
            if (c.fails && judge.Failed()) {
                // The detector itself takes a tone from -40 dBFS, and names
                // it by the tone it came before.
                const std::string& summary = judge.Fault()->summary;
                EXPECT_TRUE(summary.rfind("In der Pause nach Ton 2 (Impuls 1) der Dämpfung erklang ein ", 0) == 0 ||
                            summary.rfind("In der Pause vor Ton 3 (Impuls 2) der Dämpfung erklang ein ", 0) == 0)
                    << summary;
                EXPECT_NE(summary.find("2000-Hz-Ton"), std::string::npos) << summary;
            } else if (!c.fails) {
                EXPECT_EQ(judge.PatternsHeard(), 1u);
            }
        }
    }
}

// Other sound under every tone and gap: the level is the tone's own, so
// noise or a voice at -6 dB leaves it within its tolerance, while a tone
// really too quiet or too loud is still found so.
TEST(SendJudge, TheLevelCheckHearsTheToneNotTheSoundUnderIt)
{
    const double toneRms = Amplitude / std::sqrt(2.0);
    const auto noise = [toneRms](std::vector<float>& out, double) {
        std::mt19937 random(3);
        std::normal_distribution<float> value(0.0f, static_cast<float>(toneRms / 2));
        for (float& sample : out)
            sample += value(random);
    };
    const auto voice = [](std::vector<float>& out, double rate) {
        // 300 Hz with its first harmonics, at -6 dB of the tone together.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            out[i] += static_cast<float>(Amplitude / 2 *
                                         (0.8 * std::sin(2 * M_PI * 300 * t) + 0.5 * std::sin(2 * M_PI * 600 * t) +
                                          0.3 * std::sin(2 * M_PI * 900 * t)) / 1.0);
        }
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<float>&, double)> under;
        double pulseDb; // the first pulse's level against the others
        const char* summary; // empty: no fault
    };
    const std::vector<Case> cases{
        {"noise at -6 dB", noise, 0, ""},
        {"a voice at -6 dB", voice, 0, ""},
        {"noise at -6 dB under a pulse 2 dB quiet", noise, -2, "Ton 2 (Impuls 1) der Dämpfung war 2."},
        {"noise at -6 dB under a pulse 2 dB loud", noise, +2, "Ton 2 (Impuls 1) der Dämpfung war 2."},
    };
    for (double rate : {44100.0, 48000.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(rate) + " Hz");
            SendRun run;
            run.written = AttenuationPattern(2);
            run.recordRate = rate;
            run.over = c.under;
            const double pulseDb = c.pulseDb;
            run.play = Change(3, [pulseDb](PatternSynth& s, const Part& p) {
                const double was = s.amplitude;
                s.amplitude = was * std::pow(10, pulseDb / 20);
                s.Tone(p.ms);
                s.amplitude = was;
            });
            const SendJudge judge = Judge(run);
            if (std::string(c.summary).empty()) {
                EXPECT_FALSE(judge.Failed()) << judge.Fault()->summary;
                EXPECT_EQ(judge.PatternsHeard(), 1u);
                continue;
            }
            ASSERT_TRUE(judge.Failed());
            EXPECT_EQ(judge.Fault()->summary.rfind(c.summary, 0), 0u) << judge.Fault()->summary;
            EXPECT_NE(judge.Fault()->summary.find(c.pulseDb < 0 ? "zu leise" : "zu laut"), std::string::npos)
                << judge.Fault()->summary;
        }
    }
}

// The monitor's own volume scales every recording of it: a known volume is
// allowed for, in the level and in the bound on sound in the gaps; one that
// leaves the tones too weak to judge makes the send unjudged, not failed.
TEST(SendJudge, TheMonitorsOwnVolumeIsAllowedForOrLeavesTheSendUnjudged)
{
    for (double percent : {100.0, 50.0, 30.0}) { // 30 %: the tones at -32 dBFS
        SCOPED_TRACE(std::to_string(percent) + " %");
        SendRun run;
        run.written = AttenuationPattern(2);
        run.monitorGain = std::pow(percent / 100, 3);
        const SendJudge judge = Judge(run);
        EXPECT_FALSE(judge.Failed()) << judge.Fault()->summary;
        EXPECT_EQ(judge.PatternsHeard(), 1u);

        // The -44 dBFS stray at the output is as much a fault behind a
        // quieter monitor.
        run.play = Change(4, [](PatternSynth& s, const Part&) {
            s.Silence(100);
            const double was = s.amplitude;
            s.amplitude = std::pow(10, -44.0 / 20);
            s.Tone(200);
            s.amplitude = was;
            s.Silence(100);
        });
        EXPECT_TRUE(Judge(run).Failed());
    }
    SendRun low;
    low.written = AttenuationPattern(2);
    low.monitorGain = std::pow(0.2, 3); // -42 dB
    const SendJudge judge = Judge(low);
    EXPECT_FALSE(judge.Failed()) << judge.Fault()->summary;
    EXPECT_NE(judge.Unjudged(), "");
    EXPECT_EQ(judge.UnjudgedCause(), UncheckedCause::MonitorTooLow);
    EXPECT_EQ(judge.PatternsHeard(), 0u);
}

// A recording that lost samples on the way (its client woke too late for
// a graph cycle) hears a tone or a gap shorter by what it lost, with no
// silence in their place. Shorter by no more than that says nothing about
// the output: the send is unchecked, not failed. Silence inside a tone is
// still a hole, however much the recording lost beside it (a stalled
// pipewire-pulse loses recorded blocks and leaves a hole at the output).
TEST(SendJudge, WhatTheRecordingLostIsNoFaultOfTheOutputButAHoleStaysOne)
{
    struct Case {
        const char* what;
        std::size_t part; // index into AttenuationPattern(2)
        std::function<void(PatternSynth&, const Part&)> heard;
        double lostMs;
        const char* summary; // empty: unjudged, no fault
        std::size_t lostAfter = SIZE_MAX; // the part after which the loss is told; `part` when not given
    };
    const std::vector<Case> cases{
        {"a pulse short by a lost block", 3, [](PatternSynth& s, const Part&) { s.Tone(915); }, 85, ""},
        {"a lead tone short by a lost block", 1, [](PatternSynth& s, const Part&) { s.Tone(9915); }, 85, ""},
        {"a gap short by two lost blocks", 4, [](PatternSynth& s, const Part&) { s.Silence(230); }, 171, ""},
        {"a pulse short by more than was lost", 3, [](PatternSynth& s, const Part&) { s.Tone(915); }, 20,
         "Ton 2 (Impuls 1) der Dämpfung war 915 ms statt 1000 ms lang (die Aufnahme verlor 20 ms)", 2},
        {"a pulse short with nothing lost", 3, [](PatternSynth& s, const Part&) { s.Tone(915); }, 0,
         "Ton 2 (Impuls 1) der Dämpfung war 915 ms statt 1000 ms lang"},
        {"a hole beside lost blocks", 3,
         [](PatternSynth& s, const Part&) {
             s.Tone(372);
             s.Silence(85);
             s.Tone(543);
         },
         256, "Ton 2 (Impuls 1) der Dämpfung hatte nach 372 ms eine Lücke von mindestens 85 ms (die Aufnahme verlor 256 ms)",
         2},
        // What PipeWire's stalls leave: the output lost 256 ms near the
        // tone's end, the recording 213 ms of them. The tone's first part
        // is short by no more than was lost, and the hole is a fault still.
        {"a hole near the end of a tone, most of it lost with the recording", 3,
         [](PatternSynth& s, const Part&) {
             s.Tone(900);
             s.Silence(43);
             s.Tone(57);
         },
         256, "Ton 2 (Impuls 1) der Dämpfung hatte nach 900 ms eine Lücke von mindestens 43 ms (die Aufnahme verlor 256 ms)",
         2},
        {"a gap held up too long beside a lost block", 4, [](PatternSynth& s, const Part&) { s.Silence(560); }, 85,
         "Die Pause vor Ton 3 (Impuls 2) der Dämpfung war mindestens 560 ms statt 400 ms lang (die Aufnahme verlor 85 ms)",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendRun run;
        run.written = AttenuationPattern(2);
        run.play = Change(c.part, c.heard);
        run.lostAfter = c.lostAfter == SIZE_MAX ? c.part : c.lostAfter;
        run.lostMs = c.lostMs;
        const SendJudge judge = Judge(run);
        if (std::string(c.summary).empty()) {
            EXPECT_FALSE(judge.Failed()) << judge.Fault()->summary;
            EXPECT_NE(judge.Unjudged(), "");
            EXPECT_EQ(judge.UnjudgedCause(), UncheckedCause::RecordingBroke);
            EXPECT_EQ(judge.PatternsHeard(), 0u);
            continue;
        }
        ASSERT_TRUE(judge.Failed());
        EXPECT_EQ(judge.Fault()->summary, c.summary);
    }
}

// Arrivals in blocks, on time or late, lose nothing; a block that never
// comes is lost for good.
TEST(RecordingClock, TellsALostBlockFromALateOne)
{
    constexpr double BlockRate = 48000;
    constexpr std::size_t Block = 4096; // 85.3 ms
    const double blockS = Block / BlockRate;
    struct Case {
        const char* what;
        std::vector<double> lateS; // per block: how late it arrives; < 0: never
        double lostMs;
    };
    const std::vector<Case> cases{
        {"every block on time", std::vector<double>(20, 0.0), 0},
        {"blocks late by up to 40 ms, the last on time", {0, 0.04, 0.01, 0.03, 0, 0.04, 0.02, 0, 0.01, 0}, 0},
        {"three blocks held up 256 ms, then all at once", {0, 0, 0, 0.256, 0.171, 0.085, 0, 0, 0}, 0},
        {"one block never comes", {0, 0, 0, -1, 0, 0, 0, 0}, 85.3},
        {"one block never comes after a first one 30 ms late", {0.03, 0, 0, -1, 0, 0, 0}, 85.3},
        {"three blocks never come", {0, 0, 0, -1, -1, -1, 0, 0, 0.02, 0}, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingClock clock(BlockRate);
        for (std::size_t i = 0; i < c.lateS.size(); ++i)
            if (c.lateS[i] >= 0)
                clock.Arrived(static_cast<double>(i + 1) * blockS + c.lateS[i], Block);
        EXPECT_NEAR(clock.LostMs(), c.lostMs, 1);
    }
}

TEST(SendJudge, ARecordingThatBeganInsideTheFirstToneJudgesNothing)
{
    SendRun run;
    run.written = AttenuationPattern(2);
    run.leadInMs = 0;
    run.play = Change(0, [](PatternSynth& s, const Part&) { s.Tone(500); });
    const SendJudge judge = Judge(run);
    EXPECT_TRUE(judge.StartedLate());
    EXPECT_FALSE(judge.Failed()) << judge.Fault()->summary;
    EXPECT_EQ(judge.PatternsHeard(), 0u);
}

} // namespace
