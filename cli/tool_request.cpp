/*
 * Reads the command line of both subcommands with one parser and fills a ToolRequest, or sets
 * exitNow when the program should end at once. The options are registered first, then the line is
 * parsed, help is served, the steps are checked, and last come the parts that belong to send or
 * export alone. Every wrong line takes the same way out: Complain tells the user, exitNow becomes
 * Usage and the half-filled request is returned, so a caller has to look at exitNow before using
 * it.
 */
#include "cli/tool_request.h"

#include "cli/exit_status.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

QString Tr(const char* text)
{
    return CliText::tr(text);
}

namespace {

// Goes to stderr, which leaves stdout to the help text and the results.
void Complain(const QString& text)
{
    std::fprintf(stderr, "ondrix: %s\n%s\n", qPrintable(text), qPrintable(CliText::tr("Try \"ondrix send --help\" or \"ondrix export --help\".")));
}

} // namespace

ParsedRequest ParseToolRequest(const QStringList& arguments)
{
    ParsedRequest parsed;
    ToolRequest& request = parsed.request;
    // value(1) gives an empty string when there is no such argument. Anything but "send" is
    // treated as export, so the caller has to have settled the subcommand before.
    const bool send = arguments.value(1) == QStringLiteral("send");
    request.command = send ? ToolRequest::Command::Send : ToolRequest::Command::Export;

    QCommandLineParser parser;
    parser.setApplicationDescription(
        send ? CliText::tr("Sends the patterns for the given steps, attenuation first, exactly as \"senden\" in the "
                  "window does: it waits 5.5 s, holds the output's level while it plays, checks what the "
                  "output played and puts the levels back. Needs no display.")
             : CliText::tr("Writes the whole sound of a click of \"senden\" with the given steps, waits included, "
                  "to a WAV file, sample for sample as the window plays it. An existing file is never "
                  "replaced unless --force is given."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, CliText::tr("Shows this help."));
    const QCommandLineOption attenuation(
        QStringLiteral("attenuation"),
        CliText::tr("Attenuation step as the window shows it: %1 (none: the pattern without pulses).")
            .arg(QString::fromStdString(StepWords(StepGroup::Attenuation, ", "))),
        QStringLiteral("STEP"));
    const QCommandLineOption dropout(
        QStringLiteral("dropout"),
        CliText::tr("PTT drop-out time step as the window shows it: %1 (none: the pattern without pulses).")
            .arg(QString::fromStdString(StepWords(StepGroup::Dropout, ", "))),
        QStringLiteral("STEP"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    CliText::tr("Sound output to play on and to hold, as for the window's --device; "
                                       "without it, the default output."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  CliText::tr("Prints one JSON document with the output, every pattern and the verdict "
                                     "instead of the result line."));
    const QCommandLineOption force(QStringLiteral("force"), CliText::tr("Replaces FILE if it exists."));
    parser.addOption(help);
    parser.addOption(attenuation);
    parser.addOption(dropout);
    // Options of the other subcommand are not registered, so "export --json" fails in the parser
    // as an unknown option.
    if (send) {
        parser.addOption(device);
        parser.addOption(json);
    } else {
        parser.addOption(force);
        parser.addPositionalArgument(QStringLiteral("FILE"), CliText::tr("The WAV file to write."));
    }
    // Without the subcommand, which the parser would take for a file.
    QStringList rest = arguments;
    // Needs a list of at least two entries, the program and the subcommand.
    rest.removeAt(1);
    // parse() only reports a failure, where process() would end the program itself; the status
    // stays the caller's to use.
    if (!parser.parse(rest)) {
        Complain(parser.errorText());
        parsed.exitNow = exit_status::Usage;
        return parsed;
    }
    // Comes before the step checks, so that --help works without any step. An unknown option
    // beside --help has already been refused above.
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // "Usage: ondrix send [options]": the subcommand after the program.
        const qsizetype program = text.indexOf(arguments.first());
        // If the program's name is not found in the text, the help is printed unchanged.
        if (program >= 0)
            text.replace(program, arguments.first().size(),
                         QStringLiteral("ondrix ") + (send ? QStringLiteral("send") : QStringLiteral("export")));
        std::fputs(qPrintable(text), stdout);
        parsed.exitNow = exit_status::Heard;
        return parsed;
    }
    // The tuples hold pointers, so the loop writes straight into the request's two choices.
    for (const auto& [option, group, choice] :
         {std::tuple{&attenuation, StepGroup::Attenuation, &request.attenuation},
          std::tuple{&dropout, StepGroup::Dropout, &request.dropout}}) {
        // A group left out stays unticked. That differs from "none", which ticks the group without
        // selecting a step.
        if (!parser.isSet(*option))
            continue;
        const QStringList values = parser.values(*option);
        const auto step = ParseStep(group, values.last().toStdString());
        // Repeating an option is an error even with the same value, since a send has one step per
        // group.
        if (values.size() > 1 || !step) {
            Complain(values.size() > 1 ? CliText::tr("--%1 is given more than once.").arg(option->names().first())
                                       : CliText::tr("\"%1\" is no step of --%2; one of: %3.")
                                             .arg(values.last(), option->names().first(),
                                                  QString::fromStdString(StepWords(group, ", "))));
            parsed.exitNow = exit_status::Usage;
            return parsed;
        }
        *choice = *step;
    }
    if (!request.attenuation.ticked && !request.dropout.ticked) {
        Complain(CliText::tr("Nothing to send: give --attenuation STEP, --dropout STEP or both."));
        parsed.exitNow = exit_status::Usage;
        return parsed;
    }
    const QStringList positional = parser.positionalArguments();
    if (send) {
        if (!positional.isEmpty()) {
            Complain(CliText::tr("Unexpected argument \"%1\".").arg(positional.first()));
            parsed.exitNow = exit_status::Usage;
            return parsed;
        }
        // Unlike the steps, a repeated --device is accepted and the last value counts.
        request.device = parser.value(device).toStdString();
        request.json = parser.isSet(json);
    } else {
        // Exactly one file is taken. For "a.wav b.wav" the message names the second, b.wav, as the
        // unexpected one.
        if (positional.size() != 1 || positional.first().isEmpty()) {
            Complain(positional.isEmpty() ? CliText::tr("The file to write is missing.")
                                          : CliText::tr("Unexpected argument \"%1\".").arg(positional.value(1)));
            parsed.exitNow = exit_status::Usage;
            return parsed;
        }
        // Encoded as Qt encodes file names for the system, which need not be the UTF-8 that
        // toStdString gives.
        request.file = QFile::encodeName(positional.first()).toStdString();
        request.force = parser.isSet(force);
    }
    return parsed;
}
