#pragma once

#include "mixer/mixer_device.h"

#include <functional>
#include <map>
#include <stdexcept>

// A mixer device held in memory. Tests lay out its lines and controls, set
// control values, and look at what was written.
class MemoryMixerDevice final : public MixerDevice {
public:
    struct Write {
        int controlId;
        std::vector<std::int32_t> values;
    };

    std::vector<MixerDestination> layout;
    // The outputs of destinations 1 and on, on the path below destination 0.
    std::vector<std::string> pathOutputs;
    std::map<int, std::vector<std::int32_t>> values; // per control id
    std::vector<int> unreadable;                     // control ids whose reads fail
    std::vector<Write> writes;
    // What a written value reads back as: a card with coarse steps stores
    // another value than it was given.
    std::function<std::int32_t(std::int32_t)> stores = [](std::int32_t v) { return v; };
    bool throwOnRead = false;
    bool throwOnWrite = false;
    // How it tells of changes: `reports` says it does; the handler the user
    // set, for the test to call; descriptors to watch, and what Refresh
    // does besides counting (take in what a descriptor announced).
    bool reports = false;
    std::vector<int> descriptors;
    std::function<void()> changeHandler;
    std::function<void()> onRefresh;
    int refreshes = 0;
    // A picture that lags behind other clients' writes: ReadAfresh is
    // counted, and the answer is in once the test says so.
    int afreshAsked = 0;
    bool afreshAnswered = true;

    const std::vector<MixerDestination>& Destinations() const override { return layout; }
    std::vector<std::string> PathOutputNames() const override { return pathOutputs; }

    void Refresh() override
    {
        ++refreshes;
        if (onRefresh)
            onRefresh();
    }
    void SetChangeHandler(std::function<void()> handler) override { changeHandler = std::move(handler); }
    bool ReportsChanges() const override { return reports; }
    std::vector<int> ChangeDescriptors() const override { return descriptors; }
    void ReadAfresh() override { ++afreshAsked; }
    bool ReadAfreshDone() const override { return afreshAnswered; }

    std::optional<std::vector<std::int32_t>> ReadControl(int controlId, int count) override
    {
        if (throwOnRead)
            throw std::runtime_error("mixer device went away");
        for (int id : unreadable)
            if (id == controlId)
                return std::nullopt;
        std::vector<std::int32_t> stored = values[controlId];
        stored.resize(static_cast<std::size_t>(count), stored.empty() ? 0 : stored.back());
        return stored;
    }

    std::int32_t StoredAs(int /*controlId*/, std::int32_t level) const override { return stores(level); }

    void WriteControl(int controlId, const std::vector<std::int32_t>& written) override
    {
        if (throwOnWrite)
            throw std::runtime_error("mixer device refused the write");
        writes.push_back({controlId, written});
        std::vector<std::int32_t>& stored = values[controlId];
        stored.clear();
        for (std::int32_t v : written)
            stored.push_back(stores(v));
    }

    int WritesTo(int controlId) const
    {
        int n = 0;
        for (const Write& w : writes)
            n += w.controlId == controlId;
        return n;
    }
};
