#include "mixer/pulse_mixer_device.h"

#include "pulse_client/loop_waits.h"
#include "pulse_client/pulse_handles.h"
#include "pulse_client/server_outputs.h"
#include "pulse_client/tool_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace {

// Control handles: the output's volume and mute, the stream's volume and mute.
constexpr int OutputVolume = 0;
constexpr int OutputMute = 1;
constexpr int StreamVolume = 2;
constexpr int StreamMute = 3;
// The outputs on the path below: volume PathControls + 2k, mute one more.
constexpr int PathControls = 4;

bool IsMute(int controlId)
{
    return controlId == OutputMute || controlId == StreamMute || (controlId >= PathControls && controlId % 2 == 1);
}

bool IsStreamControl(int controlId)
{
    return controlId == StreamVolume || controlId == StreamMute;
}

// How long the start waits for a server to answer before it goes on
// without one. A healthy local server answers in a few milliseconds, so
// the levels are saved as the window is created; the window must show
// within a second whatever the server does, and on a loaded machine the
// rest of the start takes several hundred milliseconds, so the start waits
// no longer than this. A server that answers later (under load, a session
// still starting, a server stopped or stuck) is taken up in the background
// when it does, and its levels saved then.
constexpr pa_usec_t FirstAnswerWait = 100 * PA_USEC_PER_MSEC;
// Pause between two tries to reach a server that is not there. A server
// that comes back is held again within this plus a few round trips.
constexpr pa_usec_t ReconnectDelay = 250 * PA_USEC_PER_MSEC;

struct Line {
    std::uint32_t index = PA_INVALID_INDEX;
    pa_cvolume volume{};
    bool muted = false;

    bool operator==(const Line& other) const
    {
        return index == other.index && muted == other.muted && pa_cvolume_equal(&volume, &other.volume);
    }
};

struct Output : Line {
    std::string name;
    bool operator==(const Output& other) const { return Line::operator==(other) && name == other.name; }
};

struct Stream : Line {
    std::uint32_t output = PA_INVALID_INDEX;
    bool operator==(const Stream& other) const { return Line::operator==(other) && output == other.output; }
};

// What the device knows of the server, kept by the server's thread.
struct ServerState {
    bool connected = false; // and the first full listing has arrived
    bool absent = false;    // the last try found nothing listening
    std::uint64_t afresh = 0; // the last ReadAfresh whose listing is in
    std::string defaultOutput;
    std::map<std::uint32_t, Output> outputs; // by index
    std::map<std::uint32_t, Stream> streams; // the tool's own, by index
    OutputGraph graph; // where each output passes its sound on

    bool operator==(const ServerState&) const = default;
};

// Channel k of a write: the value given for it, or the last one given.
pa_cvolume VolumeOf(const std::vector<std::int32_t>& values, std::uint8_t channels)
{
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    volume.channels = channels;
    for (std::uint8_t k = 0; k < channels; ++k) {
        const std::int32_t v = values[std::min<std::size_t>(k, values.size() - 1)];
        volume.values[k] = static_cast<pa_volume_t>(std::clamp<std::int64_t>(v, PA_VOLUME_MUTED, PA_VOLUME_MAX));
    }
    return volume;
}

class PulseServerMixer final : public PulseMixerDevice {
public:
    explicit PulseServerMixer(std::string output)
        : fixedOutput_(std::move(output)), loopOwner_(pa_threaded_mainloop_new()), loop_(loopOwner_.get())
    {
        pa_threaded_mainloop_set_name(loop_, "ondrix-mixer");
        pa_threaded_mainloop_start(loop_);
        {
            LoopLock lock(loop_);
            Connect();
            // The first answer decides what the window starts on; a server
            // that answers later is taken up when it does.
            WaitLocked(loop_, context_.get(), FirstAnswerWait, [this] { return failedTries_ > 0 || ConnectedNow(); });
        }
        Refresh();
        current_ = Wanted();
        Layout();
    }

    ~PulseServerMixer() override
    {
        {
            LoopLock lock(loop_);
            closing_ = true;
            retry_.reset();
            context_.reset();
        }
        // The loop's thread stops before any member it could reach goes.
        loopOwner_.reset();
    }

    const std::vector<MixerDestination>& Destinations() const override { return layout_; }

    void Refresh() override
    {
        {
            std::lock_guard lock(mutex_);
            if (seenVersion_ == version_)
                return;
            seen_ = shared_;
            seenVersion_ = version_;
        }
        NoteStreamOutput();
        // A server that answered only after the start shows the output it
        // would have shown had it answered in time; nothing was held on no
        // output, so this is no move.
        if (current_.empty() && seen_.connected)
            current_ = Wanted();
        Layout();
    }

    bool Connected() const override { return seen_.connected; }
    bool Absent() const override { return seen_.absent; }
    std::string OutputName() const override { return current_; }
    std::string WantedOutputName() const override { return Wanted(); }
    std::vector<std::string> PathOutputNames() const override { return pathNames_; }

    void MoveToWantedOutput() override
    {
        current_ = Wanted();
        Layout();
    }

    void SetChangeHandler(std::function<void()> handler) override
    {
        std::lock_guard lock(mutex_);
        changed_ = std::move(handler);
    }

    std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) override
    {
        const Line* line = LineOf(controlId);
        if (!line)
            return std::nullopt;
        std::vector<std::int32_t> values;
        for (int k = 0; k < count; ++k) {
            if (IsMute(controlId)) {
                values.push_back(line->muted ? 1 : 0);
            } else {
                const int channel = std::min<int>(k, line->volume.channels - 1);
                values.push_back(static_cast<std::int32_t>(line->volume.values[channel]));
            }
        }
        return values;
    }

    void WriteControl(int controlId, const std::vector<std::int32_t>& values) override
    {
        const Line* line = LineOf(controlId);
        if (!line || values.empty())
            return;
        const std::uint32_t index = line->index;
        const pa_cvolume volume = VolumeOf(values, line->volume.channels);
        const int mute = values[0] != 0 ? 1 : 0;
        const bool mutes = IsMute(controlId);
        const WriteKind kind = IsStreamControl(controlId) ? (mutes ? WriteKind::StreamMute : WriteKind::StreamVolume)
                                                          : (mutes ? WriteKind::OutputMute : WriteKind::OutputVolume);

        LoopLock lock(loop_);
        if (!context_ || pa_context_get_state(context_.get()) != PA_CONTEXT_READY) {
            writeFailed_ = true;
        } else {
            // Not waited for here: the caller may be the window, which must
            // not stop while a server does not answer. ConfirmWrites waits
            // for the answers when they matter.
            writes_.push_back({kind, index, volume, mute});
            if (!writing_)
                SendNextWrite();
        }
    }

    bool ConfirmWrites(std::chrono::milliseconds deadline) override
    {
        LoopLock lock(loop_);
        // Answers, and a server that goes away (which fails what it had not
        // answered), wake this wait; so does the deadline.
        WaitLocked(loop_, context_.get(), static_cast<pa_usec_t>(deadline.count()) * PA_USEC_PER_MSEC,
                   [this] { return !WritesPending(); });
        const bool confirmed = !WritesPending() && !writeFailed_;
        // A write still unanswered counts against the next confirmation too.
        if (!WritesPending())
            writeFailed_ = false;
        return confirmed;
    }

    // The server answers a connection's questions in the order they were
    // asked, and had applied another client's write when it confirmed it:
    // the outputs listed after this question hold every such write.
    void ReadAfresh() override
    {
        const std::uint64_t asked = ++afreshAsked_;
        LoopLock lock(loop_);
        afreshLatest_ = asked;
        // Not connected: the listing of the next connection is afresh.
        if (context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY) {
            pa_operation_unref(pa_context_get_server_info(context_.get(), &AfreshServerInfo, this));
            pa_operation_unref(pa_context_get_sink_info_list(context_.get(), &AfreshOutputInfo, this));
            afreshPending_.push_back(asked);
        }
    }

    bool ReadAfreshDone() const override { return !seen_.connected || seen_.afresh >= afreshAsked_; }

private:
    // The output named, else the one the tool's own stream plays on (or
    // last played on, until the server names another default), else the
    // server's default. A stream is made on the default as the server sees
    // it at that moment, while a connection that has been open for a while
    // may go on being told an old default (pipewire-pulse 0.3.65 does), so
    // the stream's output is the surer word: the output left behind gets
    // its levels back before the first tone, and the output the tones go
    // to is the one held. A default named while a stream plays is followed
    // once the stream has ended: the tones stay on their output, and the
    // output they leave is no longer the one the user plays on.
    std::string Wanted() const
    {
        if (!fixedOutput_.empty())
            return fixedOutput_;
        if (!streamOutput_.empty() && (streamPlaying_ || seen_.defaultOutput == defaultAtStream_))
            return streamOutput_;
        return seen_.defaultOutput;
    }

    void NoteStreamOutput()
    {
        streamPlaying_ = false;
        for (const auto& [index, stream] : seen_.streams)
            if (const auto output = seen_.outputs.find(stream.output); output != seen_.outputs.end()) {
                // The default as the server named it when the stream was
                // made, not as it names it since.
                if (!streamSeen_ || *streamSeen_ != index) {
                    streamSeen_ = index;
                    defaultAtStream_ = seen_.defaultOutput;
                }
                streamOutput_ = output->second.name;
                streamPlaying_ = true;
                return;
            }
    }

    const Output* CurrentOutput() const
    {
        for (const auto& [index, output] : seen_.outputs)
            if (output.name == current_)
                return &output;
        return nullptr;
    }

    const Stream* CurrentStream(const Output& output) const
    {
        for (const auto& [index, stream] : seen_.streams)
            if (stream.output == output.index)
                return &stream;
        return nullptr;
    }

    const Output* OutputNamed(const std::string& name) const
    {
        for (const auto& [index, output] : seen_.outputs)
            if (output.name == name)
                return &output;
        return nullptr;
    }

    const Line* LineOf(int controlId) const
    {
        const Output* output = CurrentOutput();
        if (!output)
            return nullptr;
        if (controlId == OutputVolume || controlId == OutputMute)
            return output;
        if (controlId >= PathControls) {
            const auto k = static_cast<std::size_t>((controlId - PathControls) / 2);
            return k < pathNames_.size() ? OutputNamed(pathNames_[k]) : nullptr;
        }
        return CurrentStream(*output);
    }

    // Destination 0 is the current output, if the server has it; its one
    // source the tool's stream on it, if one plays there.
    void Layout()
    {
        layout_.clear();
        pathNames_.clear();
        const Output* output = CurrentOutput();
        if (!output)
            return;
        MixerDestination destination;
        destination.line.lineId = output->index;
        destination.line.channels = output->volume.channels;
        destination.line.controls = {{OutputVolume, ControlKind::Volume, 0, std::nullopt},
                                     {OutputMute, ControlKind::Mute, ControlUniform, std::nullopt}};
        if (const Stream* stream = CurrentStream(*output)) {
            MixerLine line;
            line.lineId = stream->index;
            line.channels = stream->volume.channels;
            line.controls = {{StreamVolume, ControlKind::Volume, 0, std::nullopt},
                             {StreamMute, ControlKind::Mute, ControlUniform, std::nullopt}};
            destination.sources.push_back(std::move(line));
        }
        layout_.push_back(std::move(destination));
        // The outputs below, as far as the path can be followed: each one
        // found is held, whether or not the rest of the path is known.
        pathNames_.clear();
        const OutputPath path = seen_.graph.Follow(current_);
        for (std::size_t k = 1; k < path.outputs.size(); ++k) {
            const Output* below = OutputNamed(path.outputs[k]);
            if (!below)
                continue;
            const int volume = PathControls + 2 * static_cast<int>(pathNames_.size());
            MixerDestination more;
            more.line.lineId = below->index;
            more.line.channels = below->volume.channels;
            more.line.controls = {{volume, ControlKind::Volume, 0, std::nullopt},
                                  {volume + 1, ControlKind::Mute, ControlUniform, std::nullopt}};
            layout_.push_back(std::move(more));
            pathNames_.push_back(below->name);
        }
    }

    // --- On the server's thread, with the loop locked. ---

    enum class WriteKind { OutputVolume, OutputMute, StreamVolume, StreamMute };
    struct Write {
        WriteKind kind;
        std::uint32_t index;
        pa_cvolume volume;
        int mute;
    };

    // Made and not yet answered.
    bool WritesPending() const { return writing_ || !writes_.empty(); }

    bool ConnectedNow()
    {
        std::lock_guard lock(mutex_);
        return shared_.connected;
    }

    // One write at a time, each once the one before it is answered: given
    // a volume and a mute at once, pipewire-pulse 0.3.65 may lose the mute.
    void SendNextWrite()
    {
        writing_ = false;
        while (!writes_.empty() && !writing_) {
            const Write w = writes_.front();
            writes_.pop_front();
            pa_operation* op = nullptr;
            switch (w.kind) {
            case WriteKind::OutputVolume:
                op = pa_context_set_sink_volume_by_index(context_.get(), w.index, &w.volume, &Done, this);
                break;
            case WriteKind::OutputMute:
                op = pa_context_set_sink_mute_by_index(context_.get(), w.index, w.mute, &Done, this);
                break;
            case WriteKind::StreamVolume:
                op = pa_context_set_sink_input_volume(context_.get(), w.index, &w.volume, &Done, this);
                break;
            case WriteKind::StreamMute:
                op = pa_context_set_sink_input_mute(context_.get(), w.index, w.mute, &Done, this);
                break;
            }
            if (op) {
                writing_ = true;
                pa_operation_unref(op);
            } else {
                writeFailed_ = true;
            }
        }
    }

    void Connect()
    {
        const ProplistHandle props = ToolClientProperties();
        context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Ondrix", props.get()));
        pa_context_set_state_callback(context_.get(), &StateChanged, this);
        pa_context_set_subscribe_callback(context_.get(), &Event, this);
        // No autospawn: the tool never starts a server of its own.
        if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            Lost(true);
    }

    // The server went away or never answered: forget what it showed, and
    // try again shortly. `absent`: nothing listens at the server's address
    // (refused, or no address at all), as opposed to a server that is there
    // but failed or did not answer in time.
    void Lost(bool absent)
    {
        context_.reset();
        // Writes it had not answered are lost with the connection.
        if (WritesPending())
            writeFailed_ = true;
        writes_.clear();
        writing_ = false;
        afreshPending_.clear();
        Update([absent](ServerState& s) {
            s = ServerState{};
            s.absent = absent;
        });
        ++failedTries_;
        pa_threaded_mainloop_signal(loop_, 0);
        if (closing_ || retry_)
            return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, ReconnectDelay);
        retry_ = TimeEventHandle(api->time_new(api, &when, &RetryNow, this), TimeEventFree{api});
    }

    static void RetryNow(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
    {
        auto* device = static_cast<PulseServerMixer*>(self);
        device->retry_.reset();
        device->Connect();
    }

    static void StateChanged(pa_context* context, void* self)
    {
        auto* device = static_cast<PulseServerMixer*>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            pa_operation_unref(pa_context_subscribe(context,
                                                    static_cast<pa_subscription_mask_t>(
                                                        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                        PA_SUBSCRIPTION_MASK_SERVER),
                                                    nullptr, nullptr));
            device->listingsDue_ = 3;
            pa_operation_unref(pa_context_get_server_info(context, &ServerInfo, self));
            pa_operation_unref(pa_context_get_sink_info_list(context, &OutputInfo, self));
            pa_operation_unref(pa_context_get_sink_input_info_list(context, &StreamInfo, self));
            break;
        }
        case PA_CONTEXT_AUTHORIZING:
            // The socket took the connection: a server is there, whether or
            // not it goes on to answer.
            device->Update([](ServerState& s) { s.absent = false; });
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            const int error = pa_context_errno(context);
            device->Lost(error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER);
            break;
        }
        default:
            break;
        }
    }

    static void Event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self)
    {
        auto* device = static_cast<PulseServerMixer*>(self);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        switch (facility) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            if (removed)
                device->Update([index](ServerState& s) {
                    s.outputs.erase(index);
                    s.graph.sinks.erase(index);
                });
            else
                pa_operation_unref(pa_context_get_sink_info_by_index(context, index, &OutputInfo, self));
            break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            if (removed)
                device->Update([index](ServerState& s) {
                    s.streams.erase(index);
                    s.graph.streams.erase(index);
                });
            else
                pa_operation_unref(pa_context_get_sink_input_info(context, index, &StreamInfo, self));
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            pa_operation_unref(pa_context_get_server_info(context, &ServerInfo, self));
            break;
        default:
            break;
        }
    }

    static void ServerInfo(pa_context*, const pa_server_info* info, void* self)
    {
        auto* device = static_cast<PulseServerMixer*>(self);
        device->TakeDefault(info);
        device->ListingDone();
    }

    void TakeDefault(const pa_server_info* info)
    {
        const std::string name = info && info->default_sink_name ? info->default_sink_name : "";
        Update([&name](ServerState& s) { s.defaultOutput = name; });
    }

    static void OutputInfo(pa_context*, const pa_sink_info* info, int last, void* self)
    {
        auto* device = static_cast<PulseServerMixer*>(self);
        if (last) {
            device->ListingDone();
            return;
        }
        device->TakeOutput(info);
    }

    void TakeOutput(const pa_sink_info* info)
    {
        if (!info)
            return;
        Output output;
        output.index = info->index;
        output.name = info->name ? info->name : "";
        output.volume = info->volume;
        output.muted = info->mute != 0;
        const OutputGraph::Sink path = PathSinkOf(*info);
        Update([&output, &path](ServerState& s) {
            s.outputs[output.index] = output;
            s.graph.sinks[output.index] = path;
        });
    }

    static void AfreshServerInfo(pa_context*, const pa_server_info* info, void* self)
    {
        static_cast<PulseServerMixer*>(self)->TakeDefault(info);
    }

    static void AfreshOutputInfo(pa_context*, const pa_sink_info* info, int last, void* self)
    {
        auto* device = static_cast<PulseServerMixer*>(self);
        if (!last) {
            device->TakeOutput(info);
            return;
        }
        if (device->afreshPending_.empty())
            return;
        const std::uint64_t asked = device->afreshPending_.front();
        device->afreshPending_.pop_front();
        device->Update([asked](ServerState& s) { s.afresh = std::max(s.afresh, asked); });
    }

    static void StreamInfo(pa_context*, const pa_sink_input_info* info, int last, void* self)
    {
        auto* device = static_cast<PulseServerMixer*>(self);
        if (last) {
            device->ListingDone();
            return;
        }
        if (!info)
            return;
        // Other programs' streams are theirs to set.
        const bool own = IsToolStream(info->proplist) && info->has_volume;
        Stream stream;
        stream.index = info->index;
        stream.output = info->sink;
        stream.volume = info->volume;
        stream.muted = info->mute != 0;
        // A filter's own stream shows where the filter plays into.
        const auto filter = FilterStreamOf(*info);
        device->Update([&](ServerState& s) {
            if (own)
                s.streams[stream.index] = stream;
            else
                s.streams.erase(stream.index);
            if (filter)
                s.graph.streams[stream.index] = *filter;
            else
                s.graph.streams.erase(stream.index);
        });
    }

    static void Done(pa_context*, int success, void* self)
    {
        auto* device = static_cast<PulseServerMixer*>(self);
        if (!success)
            device->writeFailed_ = true;
        device->SendNextWrite();
        pa_threaded_mainloop_signal(device->loop_, 0);
    }

    // The first three listings after a connect make the picture whole; only
    // then does the device count as connected.
    void ListingDone()
    {
        if (listingsDue_ == 0 || --listingsDue_ > 0)
            return;
        Update([this](ServerState& s) {
            s.connected = true;
            s.absent = false;
            // Asked for after every ReadAfresh so far.
            s.afresh = afreshLatest_;
        });
        pa_threaded_mainloop_signal(loop_, 0);
    }

    // Applies a change to the shared picture, and tells the user of the
    // device when something it can see has changed. Writes that the server
    // stores as given, and events that change nothing, stay quiet.
    template <typename Change>
    void Update(Change change)
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            ServerState next = shared_;
            change(next);
            if (next == shared_)
                return;
            shared_ = std::move(next);
            ++version_;
            handler = changed_;
        }
        if (handler)
            handler();
    }

    const std::string fixedOutput_;
    ThreadedLoopHandle loopOwner_;
    pa_threaded_mainloop* const loop_;

    // Owned by the server's thread (with the loop locked).
    ContextHandle context_;
    TimeEventHandle retry_; // the next try to reach a server that is not there
    int failedTries_ = 0;
    int listingsDue_ = 0;
    bool closing_ = false;
    std::deque<Write> writes_;  // not sent yet
    bool writing_ = false;      // one sent, not yet answered
    bool writeFailed_ = false; // since the last confirmation that found none pending
    std::uint64_t afreshLatest_ = 0;           // the last ReadAfresh asked
    std::deque<std::uint64_t> afreshPending_;  // asked of this connection, unanswered

    // Shared between the threads.
    std::mutex mutex_;
    ServerState shared_;
    std::uint64_t version_ = 0;
    std::function<void()> changed_;

    // Owned by the thread that uses the device.
    ServerState seen_;
    std::uint64_t seenVersion_ = 0;
    std::uint64_t afreshAsked_ = 0;
    std::string current_;
    std::string streamOutput_;   // where the tool's stream played last
    std::string defaultAtStream_; // the default the server named when it began
    std::optional<std::uint32_t> streamSeen_; // the stream defaultAtStream_ was taken for
    bool streamPlaying_ = false;  // a stream of the tool's plays on streamOutput_ now
    std::vector<MixerDestination> layout_;
    std::vector<std::string> pathNames_; // the outputs of destinations 1 and on
};

} // namespace

std::unique_ptr<PulseMixerDevice> OpenPulseMixerDevice(const std::string& output)
{
    return std::make_unique<PulseServerMixer>(output);
}
