// ondrix-listen: decodes the tone patterns in a recording or on a capture
// device, as the device on the sound output would, and tells what it set.
#include "device/alsa_capture.h"
#include "device/pattern_decoder.h"
#include "device/sample_format.h"
#include "device/wav_reader.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Picks one sample source from the command line (an ALSA capture, headerless samples or a WAV
// stream) and runs it through one shared decode loop. Each source is wrapped in a callback that
// appends a block of float samples and says false at its end, so Decode knows nothing of where
// sound comes from. Text output appears pattern by pattern, while JSON is held back until the end
// so that it forms one document. Failures while reading travel as exceptions through Decode to
// main, which turns them into exit status 2, and no summary is printed then.
constexpr std::size_t BlockFrames = 4096;

const char Usage[] =
    "Usage: ondrix-listen [--json] FILE.wav\n"
    "       ondrix-listen [--json] --raw FORMAT --rate HZ [--channels N] FILE|-\n"
    "       ondrix-listen [--json] --capture [DEVICE] [--rate HZ] [--seconds S]\n"
    "\n"
    "Decodes the programming tone patterns in a recording, or live from an ALSA\n"
    "capture device (default \"default\"), and prints each pattern and the settings\n"
    "the device now holds.\n"
    "\n"
    "  --json          print one JSON document instead of text\n"
    "  --raw FORMAT    headerless samples: u8, s16, s24, s32 or f32 (little-endian)\n"
    "  --rate HZ       sample rate of raw input or of the capture (capture: 44100)\n"
    "  --channels N    channels of raw input (the first one is decoded; default 1)\n"
    "  --capture       record from DEVICE until --seconds have passed or Ctrl+C\n"
    "\n"
    "To hear what the tool sent on a PulseAudio or PipeWire desktop, record the\n"
    "monitor of the output, e.g.:  PULSE_SOURCE=<sink>.monitor ondrix-listen --capture\n"
    "\n"
    "Exit status: 0 when the input was read, 1 on a usage error, 2 when the input\n"
    "cannot be read.\n";

// Set by the signal handlers and read between capture blocks, so Ctrl+C looks like the end of
// input: the last pattern is still finished and the summary printed.
std::atomic<bool> stopRequested{false};

// Zero in `rate` and `seconds` means "not given", which works because PositiveNumber refuses a
// typed zero. An empty `path` likewise means no input was named.
struct Options {
    bool json = false;
    bool capture = false;
    std::string device = "default";
    std::optional<SampleFormat> raw;
    double rate = 0;
    int channels = 1;
    double seconds = 0;
    std::string path;
};

// Bytes are taken as unsigned so that UTF-8 passes through unchanged: the 0xC3 that begins "ä"
// would be negative as a signed char and wrongly fall under the 0x20 test.
std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// `format` must consume exactly one double. 800 and 1000.5 with "%.1f" give "800.0, 1000.5"; an
// empty list gives an empty string, which PatternJson's brackets turn into [].
std::string Numbers(const std::vector<double>& values, const char* format)
{
    std::string out;
    for (double v : values) {
        char text[32];
        std::snprintf(text, sizeof text, format, v);
        out += (out.empty() ? "" : ", ") + std::string(text);
    }
    return out;
}

void PrintText(const DecodedPattern& p)
{
    std::printf("Pattern at %.3f s: ", p.startSeconds);
    if (!p.group)
        std::printf("no pattern\n");
    else if (p.step)
        std::printf("%s, %d pulses -> %s (set)\n", GroupCaption(*p.group).c_str(), p.pulseCount,
                    StepCaption(*p.group, p.step).c_str());
    else
        std::printf("%s, %d pulses -> nothing set%s\n", GroupCaption(*p.group).c_str(), p.pulseCount,
                    p.whole ? "" : " (pattern not whole)");
    std::printf("  tones (ms): %s\n", Numbers(p.toneMs, "%.1f").c_str());
    if (!p.gapExcessMs.empty())
        std::printf("  gaps over 400 ms (ms): %s\n", Numbers(p.gapExcessMs, "%+.1f").c_str());
    for (const auto& a : p.anomalies)
        std::printf("  ! %s\n", a.c_str());
    // Output to a pipe or file is buffered in full, so without this a live capture would show its
    // patterns late.
    std::fflush(stdout);
}

// A non-zero step requires a group, since the group is then dereferenced unchecked. The gap
// figures go without the plus sign PrintText gives them, because JSON allows none before a number.
std::string PatternJson(const DecodedPattern& p)
{
    std::string group = p.group ? JsonString(GroupCaption(*p.group)) : "null";
    std::string out = "{\"start_s\": " + std::to_string(p.startSeconds) + ", \"group\": " + group +
                      ", \"whole\": " + (p.whole ? "true" : "false") + ", \"pulses\": " + std::to_string(p.pulseCount) +
                      ", \"step\": " + std::to_string(p.step) + ", \"caption\": " +
                      (p.step ? JsonString(StepCaption(*p.group, p.step)) : "null") + ", \"tones_ms\": [" +
                      Numbers(p.toneMs, "%.3f") + "], \"gap_excess_ms\": [" + Numbers(p.gapExcessMs, "%.3f") +
                      "], \"anomalies\": [";
    for (std::size_t i = 0; i < p.anomalies.size(); ++i)
        out += (i ? ", " : "") + JsonString(p.anomalies[i]);
    return out + "]}";
}

std::string SettingText(SettingGroup group, int step)
{
    return step ? StepCaption(group, step) : "";
}

// Only JSON mode uses `patterns`; in text mode Decode has already printed them, and just the
// settings remain.
void PrintSummary(const std::vector<DecodedPattern>& patterns, const DeviceSettings& s, bool json)
{
    if (json) {
        std::string out = "{\"patterns\": [";
        for (std::size_t i = 0; i < patterns.size(); ++i)
            out += (i ? ",\n  " : "\n  ") + PatternJson(patterns[i]);
        out += "],\n \"settings\": {\"Dämpfung\": ";
        out += s.attenuationStep ? JsonString(SettingText(SettingGroup::Attenuation, s.attenuationStep)) : "null";
        out += ", \"PTT Abfallzeit\": ";
        out += s.dropoutStep ? JsonString(SettingText(SettingGroup::DropoutTime, s.dropoutStep)) : "null";
        out += "}}\n";
        std::fputs(out.c_str(), stdout);
        return;
    }
    // The temporary strings behind c_str() live until the whole printf call ends, so the pointers
    // stay valid while it prints.
    std::printf("Device holds: Dämpfung %s, PTT Abfallzeit %s\n",
                s.attenuationStep ? SettingText(SettingGroup::Attenuation, s.attenuationStep).c_str() : "(not set)",
                s.dropoutStep ? SettingText(SettingGroup::DropoutTime, s.dropoutStep).c_str() : "(not set)");
}

// The whole text must be a number, so "44100Hz" is refused. Writing the test as !(n > 0) also
// rejects NaN, and the upper bound rejects infinity.
std::optional<double> PositiveNumber(const std::string& text)
{
    char* end = nullptr;
    const double n = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(n > 0) || n > 1e9)
        return std::nullopt;
    return n;
}

// Decodes block after block from `read` (which fills a block and says
// false at the end), printing each pattern as it is found and the summary
// at the end.
int Decode(double rate, bool json, const std::function<bool(std::vector<float>&)>& read)
{
    PatternDecoder decoder(rate);
    std::vector<DecodedPattern> patterns;
    auto report = [&](std::vector<DecodedPattern> found) {
        for (auto& p : found) {
            if (!json)
                PrintText(p);
            patterns.push_back(std::move(p));
        }
    };
    std::vector<float> block;
    // Readers append, so the block must be cleared after each push or old samples would be decoded
    // twice. Whatever a reader appends while saying false is dropped, so a last short block has to
    // come with true.
    while (read(block)) {
        report(decoder.Push(block));
        block.clear();
    }
    // Finish can still return patterns, so it must run before the summary is built.
    report(decoder.Finish());
    PrintSummary(patterns, decoder.Settings(), json);
    return 0;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "ondrix-listen: %s\n", message.c_str());
    return 2;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "ondrix-listen: %s\n\n%s", message.c_str(), Usage);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances `i`, so the parsing loop skips the value. It takes the next argument even if
        // that begins with a dash; "--rate -5" is then refused by PositiveNumber.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "-h" || a == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--capture") {
            o.capture = true;
            // DEVICE is optional: "--capture --seconds 5" keeps the default, while any following
            // word without a leading dash is taken as the device, never as an input file.
            if (i + 1 < argc && argv[i + 1][0] != '-')
                o.device = argv[++i];
        } else if (a == "--raw") {
            const auto v = value();
            if (!v || !(o.raw = ParseSampleFormat(*v)))
                return UsageError("--raw takes u8, s16, s24, s32 or f32");
        } else if (a == "--rate" || a == "--channels" || a == "--seconds") {
            const auto v = value();
            const std::optional<double> n = v ? PositiveNumber(*v) : std::nullopt;
            if (!n)
                return UsageError(a + " takes a positive number");
            if (a == "--rate") {
                o.rate = *n;
            } else if (a == "--seconds") {
                o.seconds = *n;
            } else {
                // Zero is already refused, and 0.5 fails the floor comparison, so 1 is the least
                // that passes.
                if (*n > 64 || *n != std::floor(*n))
                    return UsageError("--channels takes a whole number from 1 to 64");
                o.channels = static_cast<int>(*n);
            }
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return UsageError("unknown option " + a);
        } else if (o.path.empty()) {
            // A lone "-" also lands here and later selects standard input.
            o.path = a;
        } else {
            return UsageError("more than one input given");
        }
    }
    // True when both inputs are given or neither is.
    if (o.capture == !o.path.empty())
        return UsageError("give one input: a file, or --capture");
    if (o.raw && o.rate <= 0)
        return UsageError("--raw needs --rate");
    if (o.rate != 0 && (o.rate < 8000 || o.rate > 192000))
        return UsageError("--rate must lie between 8000 and 192000");

    try {
        if (o.capture) {
            AlsaCapture capture(o.device, o.rate > 0 ? static_cast<unsigned>(o.rate) : 44100u);
            std::signal(SIGINT, [](int) { stopRequested = true; });
            std::signal(SIGTERM, [](int) { stopRequested = true; });
            // Counted in samples at the capture's own rate: 2 s at 44100 gives 88200. Negative
            // means no limit.
            const double limit = o.seconds > 0 ? o.seconds * capture.Rate() : -1;
            double taken = 0;
            return Decode(capture.Rate(), o.json, [&](std::vector<float>& block) {
                // Checked only between blocks, so a recording may run over: 88200 samples take 87
                // full blocks of 1024, or 89088.
                if (stopRequested || (limit >= 0 && taken >= limit))
                    return false;
                // A quarter block is about 23 ms at 44100 Hz, which keeps the wait for a stop
                // request and for new patterns short.
                if (!capture.Read(BlockFrames / 4, block))
                    throw std::runtime_error("capture device \"" + o.device + "\" stopped");
                taken += static_cast<double>(block.size());
                return true;
            });
        }

        std::ifstream file;
        std::istream* in = &std::cin;
        if (o.path != "-") {
            file.open(o.path, std::ios::binary);
            if (!file)
                return Fail("cannot open " + o.path + ": " + std::strerror(errno));
            in = &file;
        }
        if (o.raw) {
            // Sized in whole frames, so each full read ends on a frame boundary and the next
            // starts at the first channel.
            std::vector<std::uint8_t> bytes(BlockFrames * BytesPerSample(*o.raw) * static_cast<std::size_t>(o.channels));
            return Decode(o.rate, o.json, [&](std::vector<float>& block) {
                // Tested before reading, not after: the short read at the end of the input sets
                // the stream's fail state, yet its bytes still have to be decoded. The next call
                // then ends the loop.
                if (!*in)
                    return false;
                in->read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                AppendFirstChannel({bytes.data(), static_cast<std::size_t>(in->gcount())}, *o.raw, o.channels, block);
                return true;
            });
        }
        WavReader wav(*in);
        return Decode(wav.SampleRate(), o.json, [&](std::vector<float>& block) { return wav.Read(BlockFrames, block); });
    } catch (const WavError& e) {
        // Handled apart from other exceptions to put the input's path before the reason.
        return Fail(o.path + ": " + e.what());
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
