#pragma once

#include <QString>

// What a desktop's launcher gives a program it starts so that the program's
// window may take the focus: the startup id on X11 (DESKTOP_STARTUP_ID),
// the activation token on Wayland (XDG_ACTIVATION_TOKEN). Either may be
// empty (started from a terminal).
struct Activation {
    QString startupId;
    QString xdgActivationToken;

    // The launcher's tokens of this start, read before Qt takes them out of
    // the environment.
    static Activation FromEnvironment();
};
