#pragma once

#include "cli/steps.h"

#include <QCoreApplication>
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

// The texts of the command line, in the user's language: English in the
// code, German in cli/translations/.
class CliText {
    Q_DECLARE_TR_FUNCTIONS(CliText)
};
// The translation of a text of the command line not written out in the
// call (QT_TRANSLATE_NOOP with the context "CliText").
QString Tr(const char* text);
