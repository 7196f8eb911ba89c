// The sound-test harness itself, on each server: what the support library
// reads and writes is what another client of the server sees, in channel
// order; the server control stops, restarts and extends the server as the
// tests rely on; and a named sink's monitor records that sink alone.
#include "support/sound_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Levels as `pactl` prints them with LC_ALL=C: "front-left: 30000 / ...",
// one entry per channel, in the channel map's order.
std::vector<std::uint32_t> LevelsInPactlWords(const std::string& text)
{
    std::vector<std::uint32_t> levels;
    for (const char* name : {"front-left:", "front-right:"}) {
        const std::size_t at = text.find(name);
        if (at != std::string::npos)
            levels.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(at + std::strlen(name)))));
    }
    return levels;
}

// A program that plays while it lives: pacat, fed from a file of samples.
// The server remembers a stream's level by its application name, so each
// case names its player on its own.
class Player {
public:
    Player(const std::string& sink, const std::string& samplesFile, const std::string& name)
    {
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open(samplesFile.c_str(), O_RDONLY);
            dup2(in, STDIN_FILENO);
            const std::string device = "--device=" + sink;
            const std::string client = "--client-name=" + name;
            execlp("pacat", "pacat", "--playback", device.c_str(), client.c_str(), "--raw", "--format=float32le",
                   "--channels=1", "--rate=48000", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Player()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    pid_t Pid() const { return pid_; }

    // This player's stream, by process id, once the server lists it in a
    // state that `settled` accepts; as it stands when Patience has passed,
    // for the caller to compare. A new stream is listed before it is linked
    // to a sink and before WirePlumber puts a remembered level on it.
    SinkInput StreamWhen(const std::function<bool(const SinkInput&)>& settled) const
    {
        SinkInput last;
        bool listed = false;
        Until([&] {
            for (const SinkInput& input : ListSinkInputs())
                if (input.pid == pid_) {
                    last = input;
                    listed = true;
                    return settled(input);
                }
            return false;
        });
        if (!listed)
            throw std::runtime_error("the player's stream never showed");
        return last;
    }

    // The stream once it plays on a sink.
    SinkInput Stream() const
    {
        return StreamWhen([](const SinkInput& input) { return !input.sink.empty(); });
    }

    // The stream's level once it is `expected`.
    std::vector<std::uint32_t> SettledVolume(const std::vector<std::uint32_t>& expected) const
    {
        return StreamWhen([&](const SinkInput& input) { return input.volume == expected; }).volume;
    }

private:
    pid_t pid_ = -1;
};

// A file of `seconds` of a 2000 Hz tone at half scale, mono float at 48 kHz.
class ToneFile {
public:
    explicit ToneFile(double seconds)
    {
        char name[] = "/tmp/ondrix-tone-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("cannot make a tone file");
        path_ = name;
        std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
        for (std::size_t n = 0; n < samples.size(); ++n)
            samples[n] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 2000.0 * static_cast<double>(n) / 48000.0));
        const auto bytes = static_cast<ssize_t>(samples.size() * sizeof(float));
        const bool written = write(fd, samples.data(), static_cast<std::size_t>(bytes)) == bytes;
        close(fd);
        if (!written)
            throw std::runtime_error("cannot write the tone file");
    }
    ~ToneFile() { std::remove(path_.c_str()); }
    ToneFile(const ToneFile&) = delete;
    ToneFile& operator=(const ToneFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// WirePlumber writes what it remembers one second after the last change
// and not when it stops, as on a desktop; a restart sooner forgets it.
void WaitUntilStored(const std::string& applicationName)
{
    if (TestServerKind() != "pipewire")
        return; // PulseAudio keeps it when it stops
    const std::string file = std::string(std::getenv("XDG_STATE_HOME")) + "/wireplumber/restore-stream";
    const std::string key = "application.name:" + applicationName + ":channelVolumes";
    for (int i = 0; i < 400; ++i) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(key) != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("WirePlumber never stored " + key);
}

float Loudest(const std::vector<float>& samples)
{
    float loudest = 0;
    for (const float s : samples)
        loudest = std::max(loudest, std::fabs(s));
    return loudest;
}

TEST(SoundServer, IsTheServerTheWrapperNamed)
{
    const std::string info = RunCommand("LC_ALL=C pactl info");
    const std::string kind = TestServerKind();
    if (kind == "pipewire")
        EXPECT_NE(info.find("Server Name: PulseAudio (on PipeWire"), std::string::npos) << info;
    else if (kind == "pulseaudio")
        EXPECT_NE(info.find("Server Name: pulseaudio"), std::string::npos) << info;
    else
        ADD_FAILURE() << "unknown server " << kind;
    EXPECT_EQ(DefaultSinkName(), TestSink);
}

// Each row is set through the library and read back both through it and
// through pactl, so a channel swapped on one side alone shows.
TEST(SoundServer, SinkLevelsPerChannelAsOtherClientsSeeThem)
{
    struct Row {
        const char* name;
        std::vector<std::uint32_t> volume;
        bool muted;
    };
    const Row rows[] = {
        {"left louder", {30000, 20000}, false},
        {"right louder", {20000, 30000}, true},
        {"one channel near silence", {65536, 1}, false},
        {"above 100 %", {98304, 65536}, true},
        {"both silent", {0, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetSinkLevel(TestSink, row.volume);
        SetSinkMute(TestSink, row.muted);
        const Level want{row.volume, row.muted};
        EXPECT_EQ(SettledSinkLevel(TestSink, want), want);
        std::vector<std::uint32_t> pactlVolume;
        std::string pactlMute;
        Until([&] {
            pactlVolume = LevelsInPactlWords(RunCommand(std::string("LC_ALL=C pactl get-sink-volume ") + TestSink));
            pactlMute = RunCommand(std::string("LC_ALL=C pactl get-sink-mute ") + TestSink);
            return pactlVolume == row.volume && pactlMute == (row.muted ? "Mute: yes\n" : "Mute: no\n");
        });
        EXPECT_EQ(pactlVolume, row.volume);
        EXPECT_EQ(pactlMute, row.muted ? "Mute: yes\n" : "Mute: no\n");
    }
}

TEST(SoundServer, AStreamShowsItsOwnerAndTakesLevels)
{
    ToneFile tone(30);
    Player player(TestSink, tone.Path(), "ondrix_level_probe");
    const SinkInput stream = player.Stream();
    EXPECT_EQ(stream.sink, TestSink);
    EXPECT_EQ(stream.applicationName, "ondrix_level_probe");
    EXPECT_EQ(stream.volume.size(), 1u) << "pacat plays mono";

    SetSinkInputLevel(stream.index, {20000});
    SetSinkInputMute(stream.index, true);
    const SinkInput changed = player.StreamWhen(
        [](const SinkInput& input) { return input.volume == std::vector<std::uint32_t>{20000} && input.muted; });
    EXPECT_EQ(changed.volume, std::vector<std::uint32_t>{20000});
    EXPECT_TRUE(changed.muted);
    std::string listed;
    EXPECT_TRUE(Until([&] {
        listed = RunCommand("LC_ALL=C pactl list sink-inputs");
        return listed.find("Mute: yes") != std::string::npos;
    })) << listed;

    SetSinkInputMute(stream.index, false);
    EXPECT_FALSE(player.StreamWhen([](const SinkInput& input) { return !input.muted; }).muted);
}

TEST(SoundServer, SecondSinkBecomesDefaultAndItsMonitorHearsItAlone)
{
    ServerCtl("add-sink ondrix_second");
    SetDefaultSink("ondrix_second");
    EXPECT_TRUE(Until([] { return DefaultSinkName() == "ondrix_second"; })) << DefaultSinkName();
    EXPECT_EQ(ReadSinkLevel("ondrix_second").volume.size(), 2u);

    MonitorRecording second(48000, "ondrix_second");
    MonitorRecording first(48000, TestSink);
    {
        ToneFile tone(0.5);
        Player player("ondrix_second", tone.Path(), "ondrix_monitor_probe");
        int status = 0;
        waitpid(player.Pid(), &status, 0); // pacat ends once the file has played
    }
    const std::vector<float> heardOnSecond = second.Stop();
    const std::vector<float> heardOnFirst = first.Stop();
    EXPECT_GT(Loudest(heardOnSecond), 0.3f);
    EXPECT_LT(Loudest(heardOnFirst), 0.001f);

    SetDefaultSink(TestSink);
    EXPECT_TRUE(Until([] { return DefaultSinkName() == TestSink; })) << DefaultSinkName();
}

TEST(SoundServer, RestartComesBackOnTheSameSocketWithTheTestSinkAsDefault)
{
    ServerCtl("add-sink ondrix_second");
    SetDefaultSink("ondrix_second");
    ServerCtl("stop");
    EXPECT_THROW(ReadSinkLevel(TestSink), ServerError);
    EXPECT_THROW(DefaultSinkName(), ServerError);
    ServerCtl("start");
    EXPECT_TRUE(Until([] { return DefaultSinkName() == TestSink; })) << DefaultSinkName();
    EXPECT_EQ(ReadSinkLevel(TestSink).volume.size(), 2u);
    EXPECT_THROW(ReadSinkLevel("ondrix_second"), ServerError) << "a sink added by hand does not come back";
    // Stopped twice, or started while running, the control says so or does nothing.
    EXPECT_THROW(ServerCtl("start"), ServerError);
    EXPECT_THROW(ServerCtl("bogus"), ServerError);
}

// As a desktop's server does, both remember a stream's level by its
// application, also across a restart; a test can start with a low level
// remembered for the tool.
TEST(SoundServer, AStreamLevelIsRememberedAcrossARestart)
{
    ToneFile tone(30);
    {
        Player player(TestSink, tone.Path(), "ondrix_remembered_probe");
        SetSinkInputLevel(player.Stream().index, {16000});
        // Ended before the server has it, the level would not be remembered.
        ASSERT_EQ(player.SettledVolume({16000}), std::vector<std::uint32_t>{16000});
    }
    const std::vector<std::uint32_t> remembered{16000};
    {
        Player player(TestSink, tone.Path(), "ondrix_remembered_probe");
        EXPECT_EQ(player.SettledVolume(remembered), remembered);
    }
    WaitUntilStored("ondrix_remembered_probe");
    ServerCtl("stop");
    ServerCtl("start");
    {
        Player player(TestSink, tone.Path(), "ondrix_remembered_probe");
        EXPECT_EQ(player.SettledVolume(remembered), remembered);
    }
    Player stranger(TestSink, tone.Path(), "ondrix_other_probe");
    EXPECT_EQ(stranger.SettledVolume({65536}), std::vector<std::uint32_t>{65536});
    // WirePlumber puts a remembered level on a stream a moment after it
    // shows: none comes to another application's.
    EXPECT_FALSE(Until([&] { return stranger.Stream().volume == remembered; }, std::chrono::seconds(2)));
}

TEST(SoundServer, RecordingFailsLoudlyForAMissingSink)
{
    EXPECT_THROW(MonitorRecording(48000, "no_such_sink"), std::runtime_error);
}

// Registered with LATE: the command starts before the server.
TEST(SoundServerLate, StartsWhenTheTestSaysSo)
{
    EXPECT_THROW(DefaultSinkName(), ServerError);
    ServerCtl("start");
    EXPECT_TRUE(Until([] { return DefaultSinkName() == TestSink; })) << DefaultSinkName();
    EXPECT_EQ(ReadSinkLevel(TestSink).volume.size(), 2u);
}

} // namespace
