#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

CommandLineOptions ParseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Sound output to play on and to hold."),
                                    QStringLiteral("NAME"));
    parser.addOption(device);
    parser.process(arguments);
    return {parser.value(device).toStdString()};
}
