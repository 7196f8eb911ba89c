/*
 * Tells whether the command line asks for the terminal tool, then runs it: translations first,
 * then parsing, then an export or a send. An export is rendered and written here, while a send
 * goes to RunSend with the keeper and note folders passed through. Each outcome becomes an exit
 * status, including an exception from either command.
 */
#include "cli/command_line_tool.h"

#include "cli/exit_status.h"
#include "cli/pattern_sound.h"
#include "cli/send_command.h"
#include "cli/tool_request.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

int RunExport(const ToolRequest& request)
{
    const std::string why =
        WriteWaveFile(request.file, PatternSound(PanelFor(request.attenuation, request.dropout)), request.force);
    if (!why.empty()) {
        std::fprintf(stderr, "ondrix: %s\n", qPrintable(CliText::tr("%1 was not written: %2").arg(QString::fromStdString(request.file), QString::fromStdString(why))));
        return exit_status::NotWritten;
    }
    return exit_status::Heard;
}

} // namespace

bool IsToolCommand(int argc, char* argv[])
{
    // Only the first argument counts, so an option placed before the command makes this false.
    return argc > 1 && (std::strcmp(argv[1], "send") == 0 || std::strcmp(argv[1], "export") == 0);
}

int RunToolCommand(int argc, char* argv[], KeeperLink& keeper, const std::vector<std::string>& noteFolders)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ondrix"));
    // German under a German locale, English otherwise; Qt's own texts (the
    // option parser's) as far as Qt carries them.
    QTranslator own;
    // installTranslator takes no ownership: both translators must live as long as texts are looked
    // up. They are installed before parsing so that the parser's messages come out translated too.
    QTranslator qt;
    if (own.load(QLocale(), QStringLiteral("ondrix_cli"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(&own);
    if (qt.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt);

    const ParsedRequest parsed = ParseToolRequest(QCoreApplication::arguments());
    if (parsed.exitNow >= 0)
        return parsed.exitNow;
    try {
        if (parsed.request.command == ToolRequest::Command::Export)
            return RunExport(parsed.request);
        // Comes back only when the send did not run in this process, as when a window did it or
        // the output was busy. Otherwise RunSend ends the program itself and no destructor up here
        // runs.
        return RunSend(parsed.request, keeper, noteFolders);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ondrix: %s\n", error.what());
        return exit_status::Failed;
    }
}
