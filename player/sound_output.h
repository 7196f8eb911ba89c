#pragma once

#include "player/monitor_recorder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

// Plays a complete in-memory RIFF/WAVE image on the sound output.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // Returns only after the last sample has been handed to the output, so
    // that what is played next follows it without overlap. The image is not
    // touched after return. Throws SoundOutputError when the image cannot be
    // played to its end.
    virtual void PlayImage(std::span<const std::uint8_t> image) = 0;
};

// One playback stream that carries a whole programming sequence: its tones
// and the silences between them go out back to back, so every gap lasts
// exactly as long as written, whatever the output's start-up latency.
class SoundStream : public SoundPlayer {
public:
    // Silence of exactly this many milliseconds, at the stream's rate.
    virtual void PlaySilence(std::int32_t milliseconds) = 0;
    // Returns once everything written has been heard; the stream is then
    // closed. Throws SoundOutputError when it was not heard whole.
    virtual void Finish() = 0;
    // A recording of what the output this stream plays on plays, not yet
    // opened; null where the sound system has no monitor to record.
    virtual std::unique_ptr<MonitorRecorder> RecordMonitor() { return nullptr; }
};

// The sound output the tool plays on.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;

    // Opens a stream of this format (the tone images' own). Throws
    // SoundOutputError when there is no output to play on.
    virtual std::unique_ptr<SoundStream> OpenStream(std::int32_t sampleRate, std::int32_t channels) = 0;

    // Safe from any thread: the stream now playing stops at once, a call
    // blocked in it throws SoundOutputAborted, and so does every call and
    // every open after it. For a tool that is about to end.
    virtual void Abort() = 0;
};

// A tone that did not reach the sound output whole. The text is meant for
// the user: it names the cause in German, then the output and the system's
// own reason.
class SoundOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The output was stopped on purpose (SoundOutput::Abort); nothing to report.
class SoundOutputAborted : public std::runtime_error {
public:
    SoundOutputAborted() : std::runtime_error("sound output stopped") {}
};
