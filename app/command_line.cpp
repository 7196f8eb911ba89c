/*
 * Turns the argument list into a CommandLineOptions or ends the process before returning. Qt's
 * parser deals with help, version and bad options; stray words are refused here afterwards, so a
 * caller that gets a result has a command line without leftovers.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

CommandLineOptions ParseCommandLine(const QStringList& arguments)
{
    // The build gives the project's version; --version prints it.
    QCoreApplication::setApplicationVersion(QStringLiteral(ONDRIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Programs the attenuation and the PTT drop-out time of an audio interface on\n"
        "the sound output by 2000 Hz tone patterns, and holds the output's level while\n"
        "the window is open."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Sound output to play on and to hold: a server output name, or on "
                       "plain ALSA a device such as hw:1. The names are listed by "
                       "\"pactl list short sinks\" on a sound server (PulseAudio, PipeWire) "
                       "and by \"aplay -L\" on plain ALSA. Without it, the server's default "
                       "output; PULSE_SINK=NAME in the environment acts like --device NAME."),
        QStringLiteral("NAME"));
    parser.addOption(device);
    // Exits by itself for --help, --version and a bad option. The version has to be set before
    // this, since --version prints it from here.
    parser.process(arguments);
    // A bare "hw:1" without --device lands here and is refused, instead of being ignored while the
    // default output plays.
    const QStringList extra = parser.positionalArguments();
    if (!extra.isEmpty()) {
        std::fprintf(stderr, "%s: Unexpected argument '%s' (a sound output is given as --device NAME).\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(extra.first()));
        std::exit(1);
    }
    // Without --device the value is empty; given twice, the last one counts.
    return {parser.value(device).toStdString()};
}
