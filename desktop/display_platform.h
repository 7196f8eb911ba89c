#pragma once

#include <string>

// What the start finds out about the desktop before the window toolkit
// starts: which displays the environment names, and whether they answer.
struct DisplayEnvironment {
    std::string qtPlatform;     // QT_QPA_PLATFORM, as the user set it
    std::string x11Display;     // DISPLAY
    std::string waylandDisplay; // WAYLAND_DISPLAY (or WAYLAND_SOCKET)
    bool x11Answers = false;
    bool waylandAnswers = false;
    bool waylandPluginInstalled = false;
};

struct DisplayPlatform {
    // The Qt platform to start with; empty when the user chose one.
    std::string platform;
    // Set when no display can show the window: what is missing and what to do.
    std::string error;
};

// X11 first, also in a Wayland session through its X server: there the
// window opens at its own place, comes to the front when asked and can be
// maximised. Native Wayland only where no X server answers.
DisplayPlatform ChooseDisplayPlatform(const DisplayEnvironment& environment);

// Reads the environment and asks each display named there whether it
// answers.
DisplayEnvironment ProbeDisplayEnvironment();
