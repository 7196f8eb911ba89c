#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Where an output's sound goes before a device plays it. An equaliser, an
// echo canceller, a filter chain or a remapped output is an output of the
// server's that plays into another one (its master); a combined output
// plays into several. The device listens at the outputs at the end of that
// path, so that is where the tool's levels are held and its sound checked.
// Plain C++: the server backends fill in what each output says of itself.

// An output as its server describes it.
struct PathOutput {
    std::string name;
    // The output passes its sound on to other outputs rather than to a
    // device: a filter, a virtual or a combined output.
    bool passesOn = false;
    // The outputs it names or is seen to play into, in the order found.
    std::vector<std::string> feeds;
};

// The path from an output down to the device outputs it feeds.
struct OutputPath {
    // Every output on the path, the first one first, each once, in the
    // order they were reached: the outputs whose levels the sound passes.
    std::vector<std::string> outputs;
    // The device outputs at the path's ends, each once.
    struct Device {
        std::string name;
        // How many outputs the sound passed before this one, the first
        // output counted: 0 for a plain output.
        std::size_t depth = 0;
        bool operator==(const Device&) const = default;
    };
    std::vector<Device> devices;
    // Why the path could not be followed to a device on every branch;
    // empty when it was. Where it says something, `outputs` and `devices`
    // hold what was found before the branch that could not be followed.
    std::string unfollowed;
};

// More filters than this stacked over a device are not followed: no desktop stacks so
// many, and a description that goes on is more likely a fault.
inline constexpr std::size_t MaxOutputPathDepth = 8;

// Follows the path from `first`. `find` gives the output of a name, or null
// where the server has none. A loop, a path deeper than
// MaxOutputPathDepth, an output that is not there, and one that passes its
// sound on without naming where, cannot be followed.
OutputPath FollowOutputPath(const std::string& first,
                            const std::function<const PathOutput*(const std::string&)>& find);

// The outputs of a server and the streams its filters play with, as the
// PulseAudio protocol shows them. PulseAudio names a filter's master
// (device.master_device) and a combined output's devices (combine.slaves);
// pipewire-pulse names neither, but shows a filter's or a combined
// output's own playback streams in the filter's link group
// (node.link-group), each on the output it plays into.
struct OutputGraph {
    struct Sink {
        std::string name;
        bool passesOn = false;          // device.class "filter", node.virtual, or a master named
        std::vector<std::string> named; // its master, or a combined output's devices
        std::string linkGroup;          // node.link-group
        bool operator==(const Sink&) const = default;
    };
    struct FilterStream {
        std::string linkGroup;
        std::uint32_t sink = 0; // the index of the output it plays into
        bool operator==(const FilterStream&) const = default;
    };
    std::map<std::uint32_t, Sink> sinks;            // by index
    std::map<std::uint32_t, FilterStream> streams; // by index

    // The path from the output named `first`.
    OutputPath Follow(const std::string& first) const;
    bool operator==(const OutputGraph&) const = default;
};

// A comma-separated list of names, as combine.slaves gives them.
std::vector<std::string> SplitNames(const std::string& list);
