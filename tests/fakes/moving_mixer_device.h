#pragma once

#include "fakes/memory_mixer_device.h"

#include <map>
#include <memory>
#include <string>

// A mixer device in front of several outputs, as a sound server shows it:
// one output at a time, a wanted one that tests move around, and outputs
// that go away and come back.
class MovingMixerDevice final : public MixerDevice {
public:
    std::map<std::string, std::unique_ptr<MemoryMixerDevice>> outputs;
    std::string current;
    std::string wanted;

    MemoryMixerDevice& At(const std::string& name) { return *outputs.at(name); }

    const std::vector<MixerDestination>& Destinations() const override
    {
        static const std::vector<MixerDestination> none;
        const auto it = outputs.find(current);
        return it == outputs.end() ? none : it->second->layout;
    }
    void Refresh() override {}
    std::string OutputName() const override { return current; }
    std::string WantedOutputName() const override { return wanted; }
    void MoveToWantedOutput() override { current = wanted; }

    std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) override
    {
        const auto it = outputs.find(current);
        return it == outputs.end() ? std::nullopt : it->second->ReadControl(controlId, count);
    }
    void WriteControl(int controlId, const std::vector<std::int32_t>& values) override
    {
        if (const auto it = outputs.find(current); it != outputs.end())
            it->second->WriteControl(controlId, values);
    }
};
