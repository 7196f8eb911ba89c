// ondrix-listen: decodes the tone patterns in a recording, or live from a
// sound server's monitor or a capture device, as the device on the sound
// output would, and tells what it set.
#include "listener/alsa_capture.h"
#include "listener/input_file.h"
#include "listener/pattern_decoder.h"
#include "listener/pulse_capture.h"
#include "listener/sample_format.h"
#include "listener/wav_reader.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#ifndef ONDRIX_VERSION
#error "ONDRIX_VERSION comes from the project version in CMake"
#endif

namespace {

// Turns the command line into one input, live or from a file, and runs its samples through a
// single decoding loop. main parses the options, then RunCapture or RunFile opens the source and
// hands Decode a callback that fills one block per call. Decode pushes each block into the
// decoder, gives the patterns found to Report, and ends with the settings or the reason of a
// failure. Standard output is written through Output, which remembers the first write error until
// Finish turns it into exit status 2.
constexpr std::size_t BlockFrames = 4096;
// Rates the decoder is built for: what sound cards and servers record at.
constexpr double MinRate = 8000;
constexpr double MaxRate = 192000;
// Bounds the buffer RunFile allocates for raw input: 4096 frames of 64 channels at four bytes a
// sample come to 1 MiB.
constexpr int MaxChannels = 64;
// Used only when ALSA records and no --rate was given; a sound server gets the 0 passed on
// instead.
constexpr unsigned AlsaCaptureRate = 44100;

// The limits and the ALSA default are written out here and in Parse's messages, so a change to the
// constants above has to be repeated in those texts.
const char Usage[] =
    "Usage: ondrix-listen [--json] FILE.wav\n"
    "       ondrix-listen [--json] --raw FORMAT --rate HZ [--channels N] FILE|-\n"
    "       ondrix-listen [--json] --capture [--monitor OUTPUT] [--rate HZ] [--seconds S]\n"
    "       ondrix-listen [--json] --capture DEVICE [--rate HZ] [--seconds S]\n"
    "\n"
    "Decodes the programming tone patterns in a recording, or live, as the\n"
    "interface on the sound output hears them, and prints each pattern and the\n"
    "settings the interface now holds.\n"
    "\n"
    "Input:\n"
    "  FILE.wav          a WAV recording (8-, 16-, 24-, 32-bit PCM or 32-bit float;\n"
    "                    the first channel is decoded); - reads standard input\n"
    "  --raw FORMAT      FILE holds headerless samples: u8, s16, s24, s32 or f32\n"
    "                    (little-endian, channels interleaved); - reads standard input\n"
    "  --rate HZ         sample rate, 8000 to 192000: needed with --raw; with\n"
    "                    --capture the rate to record at (default: the output's own\n"
    "                    rate on a sound server, 44100 on ALSA)\n"
    "  --channels N      channels of raw input, 1 to 64 (default 1; the first is decoded)\n"
    "  --capture         record live until --seconds have passed, or Ctrl+C:\n"
    "                    with a PulseAudio or PipeWire server running, from the\n"
    "                    monitor of its default output; without one, from ALSA's\n"
    "                    capture device \"default\"\n"
    "  --capture DEVICE  record from the ALSA capture device DEVICE instead\n"
    "  --monitor OUTPUT  record from the monitor of the sound server's output\n"
    "                    OUTPUT (implies --capture; `pactl list short sinks` lists\n"
    "                    the outputs)\n"
    "  --seconds S       stop after S seconds of input\n"
    "\n"
    "Output:\n"
    "  --json            print one JSON document instead of text\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and exit\n"
    "\n"
    "Exit status: 0 when the whole input was decoded; 1 on a usage error; 2 when\n"
    "the input cannot be read, is cut short, or the output cannot be written.\n"
    "When reading fails after decoding began, the patterns found so far are\n"
    "still printed; the text then ends without the settings line, and the JSON\n"
    "document has an \"error\" member instead of \"settings\" (with --json a\n"
    "document is printed for every input, one that cannot be opened included).\n";

// Set by the signal handlers and polled before each live read. The handlers do nothing else, since
// little more is allowed inside one.
std::atomic<bool> stopRequested{false};

// Zero stands for "not given" in rate and seconds. Parse refuses a zero typed by the user, so the
// two cases cannot be confused. An empty path means no file was named.
struct Options {
    bool json = false;
    bool capture = false;
    std::optional<std::string> alsaDevice;
    std::optional<std::string> monitor;
    std::optional<SampleFormat> raw;
    double rate = 0;
    int channels = 1;
    double seconds = 0;
    std::string path;
};

// Standard output, keeping the reason of the first failed write.
class Output {
public:
    // Does not report a failure to the caller: the reason stays in error_ until Finish asks for it
    // through Flush, so printing code needs no checks of its own.
    void Write(const std::string& text)
    {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && !error_)
            error_ = errno ? errno : EIO;
    }
    // Pushes what is buffered out; true when everything written so far arrived.
    bool Flush()
    {
        // Cleared so that a reason left by some earlier call is not taken for the flush's own; if
        // it is still 0 after a failure, EIO stands in.
        errno = 0;
        if (std::fflush(stdout) != 0 && !error_)
            error_ = errno ? errno : EIO;
        // The stream's error mark stays set once a write has failed, so a loss is still noticed
        // when this last flush itself succeeds.
        if (std::ferror(stdout) && !error_)
            error_ = EIO;
        return error_ == 0;
    }
    int Error() const { return error_; }

private:
    int error_ = 0;
};

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // An escape takes six characters and the terminating zero, so eight bytes are enough.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Joins the values with commas; an empty list gives an empty string. The format must consume
// exactly one double: 1000 and 999.5 with "%.1f" give "1000.0, 999.5".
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

std::string Printf(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Relies on the decoder setting a step only in a pattern that has a group. "Nothing set" without
// the remark about wholeness means the pattern was complete but its pulse count named no step, as
// with 9 pulses, which would be step 8 of 7.
std::string PatternText(const DecodedPattern& p)
{
    std::string out = "Pattern at " + Printf("%.3f", p.startSeconds) + " s: ";
    if (!p.group)
        out += "no pattern\n";
    else if (p.step)
        out += GroupCaption(*p.group) + ", " + std::to_string(p.pulseCount) + " pulses -> " +
               StepCaption(*p.group, p.step) + " (set)\n";
    else
        out += GroupCaption(*p.group) + ", " + std::to_string(p.pulseCount) + " pulses -> nothing set" +
               (p.whole ? "" : " (pattern not whole)") + "\n";
    out += "  tones (ms): " + Numbers(p.toneMs, "%.1f") + "\n";
    // The values are differences from 400 ms and keep their sign: a gap of 520 ms prints as
    // +120.0, one of 390 ms as -10.0.
    if (!p.gapExcessMs.empty())
        out += "  gaps over 400 ms (ms): " + Numbers(p.gapExcessMs, "%+.1f") + "\n";
    for (const auto& a : p.anomalies)
        out += "  ! " + a + "\n";
    return out;
}

// Group and caption are null when there is none, but step is then the number 0. The result has no
// line end or separator, which Report.Add supplies.
std::string PatternJson(const DecodedPattern& p)
{
    std::string group = p.group ? JsonString(GroupCaption(*p.group)) : "null";
    std::string out = "{\"start_s\": " + Printf("%.6f", p.startSeconds) + ", \"group\": " + group +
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

// Prints the patterns as they are found, so that neither a long input nor
// a failure part-way costs what was already decoded.
class Report {
public:
    // With JSON this leaves an array and an object open, so exactly one call of Settings or
    // Failure must follow the last Add to close them.
    Report(Output& out, bool json) : out_(out), json_(json)
    {
        if (json_)
            out_.Write("{\"patterns\": [");
    }

    void Add(const std::vector<DecodedPattern>& found)
    {
        for (const auto& p : found) {
            if (json_) {
                out_.Write((first_ ? "\n  " : ",\n  ") + PatternJson(p));
            } else {
                out_.Write(PatternText(p));
                // Someone listening live sees each pattern at once, even through a pipe. JSON is
                // left in the buffer, as the document is of use only when complete.
                out_.Flush();
            }
            first_ = false;
        }
    }

    // Call it after the last Add. A step of 0 means that no whole pattern has set this group
    // during the run; it shows as "(not set)" or null.
    void Settings(const DeviceSettings& s)
    {
        if (!json_) {
            out_.Write(std::string("Device holds: Dämpfung ") +
                       (s.attenuationStep ? SettingText(SettingGroup::Attenuation, s.attenuationStep) : "(not set)") +
                       ", PTT Abfallzeit " +
                       (s.dropoutStep ? SettingText(SettingGroup::DropoutTime, s.dropoutStep) : "(not set)") + "\n");
            return;
        }
        std::string text = "],\n \"settings\": {\"Dämpfung\": ";
        text += s.attenuationStep ? JsonString(SettingText(SettingGroup::Attenuation, s.attenuationStep)) : "null";
        text += ", \"PTT Abfallzeit\": ";
        text += s.dropoutStep ? JsonString(SettingText(SettingGroup::DropoutTime, s.dropoutStep)) : "null";
        out_.Write(text + "}}\n");
    }

    // Writes nothing in text mode, where the missing settings line marks the failure and Decode
    // sends the reason to standard error.
    void Failure(const std::string& why)
    {
        if (json_)
            out_.Write("],\n \"error\": " + JsonString(why) + "}\n");
    }

private:
    Output& out_;
    bool json_;
    bool first_ = true;
};

// Returns the exit status for a failed input or output, so that a caller can report and leave in
// one statement.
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

// Ends the run: the output must have arrived in full.
int Finish(Output& out, int status)
{
    // A lost write outranks the status passed in: a fully decoded input still ends with 2 when its
    // report did not arrive.
    if (!out.Flush()) {
        Fail(std::string("cannot write the output: ") + std::strerror(out.Error()));
        return 2;
    }
    return status;
}

// An input that could not be decoded at all: with --json the document
// still comes, with no patterns and the reason.
int FailBeforeDecoding(Output& out, bool json, const std::string& message)
{
    if (json) {
        out.Write("{\"patterns\": [],\n \"error\": " + JsonString(message) + "}\n");
        // The result can be ignored because the status is 2 either way; the call is for flushing
        // the document before the message goes to standard error.
        Finish(out, 2);
    }
    return Fail(message);
}

// Decodes block after block from `read` (which fills a block and says false
// at the end, and throws when the input fails), printing each pattern as it
// is found and the settings at the end.
int Decode(Output& out, double rate, bool json, const std::function<bool(std::vector<float>&)>& read)
{
    PatternDecoder decoder(rate);
    Report report(out, json);
    std::vector<float> block;
    std::string failure;
    try {
        // A block is pushed only when the callback returns true, so the callback must say true
        // along with its last samples and false on the call after them.
        while (read(block)) {
            report.Add(decoder.Push(block));
            block.clear();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Needed after a failure as well as at a normal end. The decoder judges a tone only after 300
    // ms of silence, so a recording that stops right after the closing tone completes its pattern
    // here. For that reason the settings are read afterwards.
    report.Add(decoder.Finish());
    if (failure.empty()) {
        report.Settings(decoder.Settings());
        return Finish(out, 0);
    }
    report.Failure(failure);
    Finish(out, 2);
    return Fail(failure);
}

// A whole argument read as a number (infinity included, for the range
// checks to name); false for anything else.
bool Number(const std::string& text, double& n)
{
    char* end = nullptr;
    n = std::strtod(text.c_str(), &end);
    // The end pointer must have moved and must stand at the terminating zero: "44100" passes,
    // "44100Hz" and "abc" do not. NaN is refused here because it would fail every range
    // comparison.
    return !text.empty() && end != text.c_str() && *end == '\0' && !std::isnan(n);
}

// Call it only when Error() is not 0, as the text is built from that errno.
std::string ReadFailure(const InputFile& input)
{
    return input.Name() + ": cannot read: " + std::strerror(input.Error());
}

// Parses the command line into `o`; an error message, or empty.
std::string Parse(int argc, char* argv[], Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves the loop past it, whatever it looks like, so a value
        // beginning with a dash is not read as an option.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--json") {
            o.json = true;
        } else if (a == "--capture") {
            o.capture = true;
            // The device is optional, so the next argument counts as one unless it starts with a
            // dash: "--capture --json" leaves --json an option, while "--capture hw:1" names a
            // device.
            if (i + 1 < argc && argv[i + 1][0] != '-')
                o.alsaDevice = argv[++i];
        } else if (a == "--monitor") {
            o.monitor = value();
            if (!o.monitor || o.monitor->empty())
                return "--monitor takes the name of an output";
            o.capture = true;
        } else if (a == "--raw") {
            const auto v = value();
            // The missing value is tested first, since the parse on the right dereferences it.
            if (!v || !(o.raw = ParseSampleFormat(*v)))
                return "--raw takes u8, s16, s24, s32 or f32";
        } else if (a == "--rate" || a == "--channels" || a == "--seconds") {
            const auto v = value();
            double n = 0;
            const bool isNumber = v && Number(*v, n);
            if (a == "--rate") {
                if (!isNumber)
                    return "--rate takes a number";
                // Infinity gets this far and is named as out of range, not as something other than
                // a number.
                if (!(n >= MinRate && n <= MaxRate))
                    return "--rate " + *v + " is out of range: give 8000 to 192000";
                o.rate = n;
            } else if (a == "--seconds") {
                if (!isNumber || !(n > 0) || std::isinf(n))
                    return "--seconds takes a positive number";
                o.seconds = n;
            } else {
                if (!isNumber || !(n >= 1 && n <= MaxChannels) || n != std::floor(n))
                    return "--channels takes a whole number from 1 to 64";
                o.channels = static_cast<int>(n);
            }
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // A lone dash is not an option; it falls through and becomes the path that stands for
            // standard input.
            return "unknown option " + a;
        } else if (o.path.empty()) {
            o.path = a;
        } else {
            return "more than one input given";
        }
    }
    // True when both or neither are given: the comparison asks whether "capture" equals "has a
    // path", and exactly one of them has to hold.
    if (o.capture == !o.path.empty())
        return "give one input: a file, or --capture";
    if (o.capture && o.raw)
        return "--raw is for files; --capture records float samples itself";
    if (o.monitor && o.alsaDevice)
        return "give either --monitor OUTPUT or --capture DEVICE, not both";
    if (o.raw && o.rate <= 0)
        return "--raw needs --rate";
    return "";
}

int RunCapture(Output& out, const Options& o)
{
    // Drops a fraction, so 44100.5 records at 44100. A rate that was not given stays 0, which the
    // choices below treat as "use the default".
    const auto rate = static_cast<unsigned>(o.rate);
    std::unique_ptr<Capture> capture;
    if (!o.alsaDevice) {
        std::string noServer;
        capture = OpenMonitorCapture(o.monitor.value_or(""), rate, noServer);
        // Only an output named by the user makes a missing server fatal. Without --monitor, the
        // empty result leads on to ALSA's default device.
        if (!capture && o.monitor)
            return FailBeforeDecoding(out, o.json, "--monitor needs a PulseAudio or PipeWire server: " + noServer);
    }
    if (!capture)
        capture = std::make_unique<AlsaCapture>(o.alsaDevice.value_or("default"), rate ? rate : AlsaCaptureRate);

    // Installed once the source is open, so until then Ctrl+C ends the program in the usual way.
    // Afterwards it ends the input normally, and Decode still prints the settings and returns 0.
    std::signal(SIGINT, [](int) { stopRequested = true; });
    std::signal(SIGTERM, [](int) { stopRequested = true; });
    const double limit = o.seconds > 0 ? o.seconds * capture->Rate() : -1;
    double taken = 0;
    return Decode(out, capture->Rate(), o.json, [&](std::vector<float>& block) {
        if (stopRequested || (limit >= 0 && taken >= limit))
            return false;
        // A quarter block, about 23 ms at 44100 Hz, lets patterns appear and a stop request take
        // effect soon.
        capture->Read(BlockFrames / 4, block);
        if (limit >= 0 && taken + static_cast<double>(block.size()) > limit)
            block.resize(static_cast<std::size_t>(limit - taken));
        taken += static_cast<double>(block.size());
        return true;
    });
}

int RunFile(Output& out, const Options& o)
{
    InputFile input(o.path);
    std::istream& in = input.Stream();
    if (o.raw) {
        // Sized in whole frames, so a full read never splits one: two channels of s16 need 4096 *
        // 2 * 2 = 16384 bytes.
        std::vector<std::uint8_t> bytes(BlockFrames * BytesPerSample(*o.raw) * static_cast<std::size_t>(o.channels));
        return Decode(out, o.rate, o.json, [&](std::vector<float>& block) {
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            AppendFirstChannel({bytes.data(), got}, *o.raw, o.channels, block);
            // Tested after each read because the stream alone shows a read error as the end of the
            // input, and the recording would then pass as complete.
            if (input.Error())
                throw std::runtime_error(ReadFailure(input));
            // A short last block still returns true so that it gets decoded. The next read on the
            // exhausted stream counts 0 bytes and ends the loop.
            return got > 0;
        });
    }
    // Optional so that the reader can be built inside the try block and still live on for the
    // decoding below. The rate comes from the reader here; --rate and --channels have no effect.
    std::optional<WavReader> wav;
    try {
        wav.emplace(in);
    } catch (const WavError& e) {
        // A failed read can look like a broken header, so the system's reason is added to the
        // format error when there is one.
        if (input.Error())
            return FailBeforeDecoding(out, o.json,
                                      input.Name() + ": " + e.what() + " (cannot read: " +
                                          std::strerror(input.Error()) + ")");
        return FailBeforeDecoding(out, o.json, input.Name() + ": " + e.what());
    }
    return Decode(out, wav->SampleRate(), o.json, [&](std::vector<float>& block) {
        try {
            const bool more = wav->Read(BlockFrames, block);
            if (input.Error())
                throw std::runtime_error(ReadFailure(input));
            return more;
        } catch (const WavError& e) {
            // Puts the input's name in front, as a format error met during decoding reaches the
            // user through Decode, which does not know the name.
            throw std::runtime_error(input.Name() + ": " + e.what());
        }
    });
}

} // namespace

int main(int argc, char* argv[])
{
    // Looked for before any parsing, so help and version are answered even when the rest of the
    // command line is wrong.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Output out;
            out.Write(Usage);
            return Finish(out, 0);
        }
        if (a == "--version") {
            Output out;
            out.Write("ondrix-listen " ONDRIX_VERSION "\n");
            return Finish(out, 0);
        }
    }
    Options o;
    if (const std::string error = Parse(argc, argv, o); !error.empty())
        return UsageError(error);

    // Declared outside the try block so that the handler writes its document through the same
    // Output.
    Output out;
    try {
        return o.capture ? RunCapture(out, o) : RunFile(out, o);
    } catch (const std::exception& e) {
        // Thrown before decoding began (decoding's own failures end in the
        // document it writes): the input or the capture could not be opened.
        return FailBeforeDecoding(out, o.json, e.what());
    }
}
