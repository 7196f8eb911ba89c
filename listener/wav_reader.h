#pragma once

#include "listener/sample_format.h"

#include <istream>
#include <stdexcept>
#include <vector>

// Reads the samples of a RIFF/WAVE stream block by block. The header is
// checked against the stream, not trusted: a second format chunk is
// refused, a data chunk that ends before its size is read up to where it
// ends and then reported (WavError from Read), and a data size of 0 or
// 0xFFFFFFFF (a recording that was never finished) means "up to the end".
class WavReader {
public:
    // Throws WavError when the stream is no PCM or float WAVE the listener
    // can read.
    explicit WavReader(std::istream& in);

    double SampleRate() const { return rate_; }
    int Channels() const { return channels_; }
    SampleFormat Format() const { return format_; }

    // Appends up to `frames` frames of the first channel; false at the end.
    // Throws WavError once the samples there are read, when the data chunk
    // is shorter than it says.
    bool Read(std::size_t frames, std::vector<float>& out);

private:
    std::istream& in_;
    double rate_ = 0;
    int channels_ = 0;
    SampleFormat format_ = SampleFormat::S16LE;
    std::uint64_t dataLeft_ = 0;
    std::uint64_t dataSize_ = 0;
    bool sized_ = false;    // the data chunk's size is given
    bool cutShort_ = false; // and the file ended before it
    std::vector<std::uint8_t> buffer_;
};

class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
