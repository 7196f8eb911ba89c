#pragma once

#include "cli/steps.h"

#include <QStringList>

#include <string>

// What `ondrix send` or `ondrix export` was asked, read from the command line.
struct ToolRequest {
    enum class Command { Send, Export };
    Command command = Command::Send;
    StepChoice attenuation;
    StepChoice dropout;
    std::string device; // send: empty for the default output
    bool json = false;  // send
    bool force = false; // export: replace an existing file
    std::string file;   // export
};

// The outcome of reading the command line: a request, or a status to end
// with at once (help printed, or a wrong command line told on stderr).
struct ParsedRequest {
    ToolRequest request;
    int exitNow = -1; // -1: go on with `request`
};

// `arguments` from the program's name on: "ondrix", "send", options…
// Prints --help, and what is wrong with a wrong command line.
ParsedRequest ParseToolRequest(const QStringList& arguments);

// The translation of a text of the command line, for the user's locale.
QString Tr(const char* text);
