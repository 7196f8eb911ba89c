// What passes between `ondrix send` and the open window, where the window
// meets a peer's bytes: the request's one parser, and the window's answer
// read back into the command's result.
#include "cli/exit_status.h"
#include "cli/send_report.h"
#include "cli/window_send.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <gtest/gtest.h>

#include <optional>

// Every request a command makes is read back as it was made; anything
// else is refused whole.
TEST(CliWindowRequest, OneParserForTheRequest)
{
    const StepChoice twentyTwo = *ParseStep(StepGroup::Attenuation, "22dB");
    const StepChoice none = *ParseStep(StepGroup::Attenuation, "none");
    const StepChoice sevenHundred = *ParseStep(StepGroup::Dropout, "700ms");
    const std::pair<StepChoice, StepChoice> made[] = {
        {twentyTwo, {}}, {none, {}}, {{}, sevenHundred}, {twentyTwo, sevenHundred}};
    for (const auto& [attenuation, dropout] : made) {
        const QByteArray payload = SendRequestPayload(attenuation, dropout);
        SCOPED_TRACE(payload.toStdString());
        const auto read = ParseSendRequest(payload);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->first.ticked, attenuation.ticked);
        EXPECT_EQ(read->first.steps, attenuation.steps);
        EXPECT_EQ(read->second.ticked, dropout.ticked);
        EXPECT_EQ(read->second.steps, dropout.steps);
    }
    const QByteArray refused[] = {
        "",
        "\n",
        "attenuation 22dB",             // no end of line
        "attenuation 23dB\n",           // no such step
        "attenuation 300ms\n",          // the other group's
        "dropout 300ms\nattenuation 22dB\n", // attenuation first
        "attenuation 22dB\nattenuation 9dB\n",
        "attenuation  22dB\n",
        "volume 65000\n",
        "attenuation 22dB\n\n",
    };
    for (const QByteArray& payload : refused) {
        SCOPED_TRACE(payload.toStdString());
        EXPECT_FALSE(ParseSendRequest(payload));
    }
}

// The window's JSON document gives the command the same status and result
// line as a send of its own; a document whose status does not follow from
// its patterns is not taken.
TEST(CliWindowRequest, TheWindowsReportReadBack)
{
    SendReport heard;
    heard.output = "server:desk";
    heard.patterns = {{"attenuation", "22dB", PatternCheck::Heard}, {"dropout", "700ms", PatternCheck::Heard}};
    SendReport failed;
    failed.output = "server:desk";
    failed.patterns = {{"attenuation", "none", PatternCheck::Failed}};
    failed.error = "broken";
    failed.details = "at 3 s";
    SendReport unchecked;
    unchecked.output = "card";
    unchecked.patterns = {{"dropout", "100ms", PatternCheck::Unchecked}};
    unchecked.uncheckedReason = "the output's monitor is muted";
    unchecked.uncheckedCause = UncheckedCause::MonitorMuted;
    for (const SendReport& report : {heard, failed, unchecked}) {
        const std::optional<SendReport> back = ReportFromJson(ReportJson(report));
        ASSERT_TRUE(back) << ReportJson(report).toStdString();
        EXPECT_EQ(ExitStatusOf(*back), ExitStatusOf(report));
        EXPECT_EQ(ResultLine(*back), ResultLine(report));
        EXPECT_EQ(ReportJson(*back), ReportJson(report));
    }
    EXPECT_EQ(ResultLine(heard),
              "Sent attenuation 22dB, PTT drop-out time 700ms on server:desk: heard whole at the output.");
    EXPECT_EQ(ResultLine(unchecked),
              "Sent PTT drop-out time 100ms on card, but not checked at the output (the output's monitor is muted).");
    QByteArray forged = ReportJson(failed);
    forged.replace("\"exitStatus\": 4", "\"exitStatus\": 0");
    EXPECT_FALSE(ReportFromJson(forged));
    EXPECT_FALSE(ReportFromJson("sending"));
    EXPECT_FALSE(ReportFromJson("{}"));
}

// Why a send was not checked is said in the user's language, whatever the
// check's own account (the JSON document's uncheckedReason) says.
TEST(CliWindowRequest, TheReasonForNoCheckIsInTheUsersLanguage)
{
    int argc = 1;
    char name[] = "ondrix";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SendReport report;
    report.output = "card";
    report.patterns = {{"attenuation", "22dB", PatternCheck::Unchecked}};
    report.uncheckedReason = "an account in English";
    const auto& causes = AllUncheckedCauses;
    std::vector<std::string> english;
    for (const UncheckedCause cause : causes) {
        report.uncheckedCause = cause;
        english.push_back(ResultLine(report));
        EXPECT_EQ(english.back().find("an account"), std::string::npos) << english.back();
        EXPECT_EQ(UncheckedCauseOfWord(UncheckedCauseWord(cause)), cause);
    }
    QTranslator german;
    ASSERT_TRUE(german.load(QLocale(QLocale::German), QStringLiteral("ondrix_cli"), QStringLiteral("_"),
                            QStringLiteral(":/i18n")));
    QCoreApplication::installTranslator(&german);
    for (std::size_t i = 0; i < std::size(causes); ++i) {
        report.uncheckedCause = causes[i];
        const std::string line = ResultLine(report);
        SCOPED_TRACE(english[i]);
        EXPECT_EQ(line.rfind("Dämpfung 22dB auf card gesendet, aber am Ausgang nicht geprüft (", 0), 0u) << line;
        // The cause itself translated, not only the sentence around it.
        const std::string cause = english[i].substr(english[i].find('(') + 1);
        EXPECT_EQ(line.find(cause), std::string::npos) << line;
    }
    QCoreApplication::removeTranslator(&german);
}
