#pragma once

#include <QStringList>

#include <string>

// What the command line asks for.
struct CommandLineOptions {
    // The sound output to play on and to hold: a server output name, or on
    // plain ALSA a device such as "hw:1". Empty: the server's default
    // output, followed when it changes.
    std::string device;
};

// Reads the command line. --help and --version print and end the program
// with 0; a bad option prints the error and ends it with 1.
CommandLineOptions ParseCommandLine(const QStringList& arguments);
