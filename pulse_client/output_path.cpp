#include "pulse_client/output_path.h"

#include <algorithm>

namespace {

bool Holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

struct Walk {
    const std::function<const PathOutput*(const std::string&)>& find;
    OutputPath path;

    // `chain`: the outputs from the first down to `name`'s feeder, to see a
    // loop; a diamond (two filters over one device) is no loop.
    void Follow(const std::string& name, std::vector<std::string>& chain)
    {
        if (!path.unfollowed.empty())
            return;
        if (Holds(chain, name)) {
            path.unfollowed = "the output \"" + name + "\" plays into itself";
            return;
        }
        if (chain.size() > MaxOutputPathDepth) {
            path.unfollowed = "the outputs below \"" + chain.front() + "\" go more than " +
                              std::to_string(MaxOutputPathDepth) + " deep";
            return;
        }
        const PathOutput* output = find(name);
        if (!output) {
            path.unfollowed = chain.empty() ? "the output \"" + name + "\" is not there"
                                            : "the output \"" + name + "\" that \"" + chain.back() +
                                                  "\" plays into is not there";
            return;
        }
        if (!Holds(path.outputs, name))
            path.outputs.push_back(name);
        if (!output->passesOn) {
            const bool known = std::any_of(path.devices.begin(), path.devices.end(),
                                           [&](const OutputPath::Device& d) { return d.name == name; });
            if (!known)
                path.devices.push_back({name, chain.size()});
            return;
        }
        if (output->feeds.empty()) {
            path.unfollowed = "the output \"" + name + "\" passes its sound on to an output it does not name";
            return;
        }
        chain.push_back(name);
        for (const std::string& fed : output->feeds)
            Follow(fed, chain);
        chain.pop_back();
    }
};

} // namespace

OutputPath FollowOutputPath(const std::string& first,
                            const std::function<const PathOutput*(const std::string&)>& find)
{
    Walk walk{find, {}};
    std::vector<std::string> chain;
    walk.Follow(first, chain);
    return walk.path;
}

OutputPath OutputGraph::Follow(const std::string& first) const
{
    std::map<std::string, PathOutput> outputs;
    for (const auto& [index, sink] : sinks) {
        PathOutput& output = outputs[sink.name];
        output.name = sink.name;
        output.passesOn = sink.passesOn || !sink.named.empty();
        output.feeds = sink.named;
        if (sink.linkGroup.empty())
            continue;
        for (const auto& [streamIndex, stream] : streams) {
            if (stream.linkGroup != sink.linkGroup)
                continue;
            const auto fed = sinks.find(stream.sink);
            // A filter's stream that plays into no output (yet) names
            // nothing; a stream into the filter itself is its own input.
            if (fed == sinks.end() || fed->first == index || Holds(output.feeds, fed->second.name))
                continue;
            output.feeds.push_back(fed->second.name);
        }
    }
    return FollowOutputPath(first, [&outputs](const std::string& name) -> const PathOutput* {
        const auto found = outputs.find(name);
        return found == outputs.end() ? nullptr : &found->second;
    });
}

std::vector<std::string> SplitNames(const std::string& list)
{
    std::vector<std::string> names;
    std::string name;
    for (const char c : list + ",") {
        if (c != ',') {
            name += c;
            continue;
        }
        const auto first = name.find_first_not_of(' ');
        if (first != std::string::npos)
            names.push_back(name.substr(first, name.find_last_not_of(' ') - first + 1));
        name.clear();
    }
    return names;
}
