#include "mixer/mixer_device_choice.h"

#include <string>

namespace {

class OutputMixerDevice final : public MixerDevice {
public:
    OutputMixerDevice(std::unique_ptr<PulseMixerDevice> server,
                      std::function<std::unique_ptr<MixerDevice>()> openCard)
        : server_(std::move(server)), openCard_(std::move(openCard))
    {
        Refresh();
        MoveToWantedOutput();
    }

    const std::vector<MixerDestination>& Destinations() const override
    {
        static const std::vector<MixerDestination> none;
        if (MixerDevice* active = Active())
            return active->Destinations();
        return none;
    }

    void Refresh() override
    {
        server_->Refresh();
        if (server_->Connected()) {
            cardTried_ = false;
        } else if (!card_ && !cardTried_ && server_->Absent()) {
            // Only with no server there at all: on a desktop the card's
            // "default" mixer is the server's own plugin, and a server that
            // is there but does not answer would hold it up just the same.
            cardTried_ = true;
            card_ = openCard_ ? openCard_() : nullptr;
        }
        if (card_)
            card_->Refresh();
    }

    std::string OutputName() const override
    {
        if (onServer_)
            return ServerOutputPrefix + server_->OutputName();
        return onCard_ ? CardOutputName : std::string();
    }

    std::string WantedOutputName() const override
    {
        if (server_->Connected()) {
            const std::string name = server_->WantedOutputName();
            return name.empty() ? OutputName() : ServerOutputPrefix + name;
        }
        // A server that is away keeps its output wanted until a card can
        // stand in: a restart is not a move.
        return card_ ? CardOutputName : OutputName();
    }

    void MoveToWantedOutput() override
    {
        const std::string wanted = WantedOutputName();
        onServer_ = wanted.rfind(ServerOutputPrefix, 0) == 0;
        onCard_ = wanted == CardOutputName;
        if (onServer_)
            server_->MoveToWantedOutput();
    }

    std::vector<std::string> PathOutputNames() const override
    {
        std::vector<std::string> names;
        if (onServer_)
            for (const std::string& name : server_->PathOutputNames())
                names.push_back(ServerOutputPrefix + name);
        return names;
    }

    void SetChangeHandler(std::function<void()> handler) override
    {
        server_->SetChangeHandler(std::move(handler));
    }

    // On the card, what the card reports; otherwise the server reports,
    // also its own coming back while none answers.
    bool ReportsChanges() const override { return onCard_ && card_ ? card_->ReportsChanges() : true; }

    std::vector<int> ChangeDescriptors() const override
    {
        return onCard_ && card_ ? card_->ChangeDescriptors() : std::vector<int>{};
    }

    std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) override
    {
        MixerDevice* active = Active();
        return active ? active->ReadControl(controlId, count) : std::nullopt;
    }

    void WriteControl(int controlId, const std::vector<std::int32_t>& values) override
    {
        if (MixerDevice* active = Active())
            active->WriteControl(controlId, values);
    }

    bool ConfirmWrites(std::chrono::milliseconds deadline) override
    {
        MixerDevice* active = Active();
        return active ? active->ConfirmWrites(deadline) : true;
    }

    // The server's picture is the one that can lag; a card's is read as it is.
    void ReadAfresh() override { server_->ReadAfresh(); }
    bool ReadAfreshDone() const override { return server_->ReadAfreshDone(); }

private:
    MixerDevice* Active() const
    {
        if (onServer_)
            return server_.get();
        return onCard_ ? card_.get() : nullptr;
    }

    std::unique_ptr<PulseMixerDevice> server_;
    std::function<std::unique_ptr<MixerDevice>()> openCard_;
    std::unique_ptr<MixerDevice> card_;
    bool cardTried_ = false;
    bool onServer_ = false;
    bool onCard_ = false;
};

} // namespace

std::unique_ptr<MixerDevice> OpenMixerDevice(std::unique_ptr<PulseMixerDevice> server,
                                             std::function<std::unique_ptr<MixerDevice>()> openCard)
{
    return std::make_unique<OutputMixerDevice>(std::move(server), std::move(openCard));
}
