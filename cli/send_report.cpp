/*
 * Ranks everything that can happen to a send into one exit status and derives the other results
 * from it: the verdict word, the line for the user and the JSON document all go through
 * ExitStatusOf, so they agree on the outcome. ReportFromJson goes the other way: it rebuilds a
 * report from a document, works out the status anew and takes the document only if both statuses
 * match. A new kind of outcome therefore needs its rank in ExitStatusOf first, then its case in
 * VerdictOf and ResultLine. No state is kept between calls.
 */
#include "cli/send_report.h"

#include "cli/exit_status.h"
#include "cli/tool_request.h"
#include "tone/programming_sequence.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

bool Any(const SendReport& report, PatternCheck check)
{
    return std::any_of(report.patterns.begin(), report.patterns.end(),
                       [check](const SendReport::Pattern& p) { return p.check == check; });
}

// The test for an empty list is needed because std::all_of is true for an empty range: without it
// a report with no patterns would count as heard.
bool AllHeard(const SendReport& report)
{
    return !report.patterns.empty() &&
           std::all_of(report.patterns.begin(), report.patterns.end(),
                       [](const SendReport::Pattern& p) { return p.check == PatternCheck::Heard; });
}

// These words are the "check" values of the JSON document. ReportFromJson compares against this
// same function, so a word changed here changes for writing and reading together.
const char* CheckWord(PatternCheck check)
{
    switch (check) {
    case PatternCheck::Heard:
        return "heard";
    case PatternCheck::Unchecked:
        return "unchecked";
    case PatternCheck::Failed:
        return "not-heard";
    case PatternCheck::Pending:
        break;
    }
    return "not-sent";
}

// Why a send was not checked, in the user's language.
QString CauseText(UncheckedCause cause)
{
    // No default label, so that a compiler can warn when a new cause has no text here. A value
    // outside the enumerators falls through to the same general text as NoRecording.
    switch (cause) {
    case UncheckedCause::NoRecording:
        return CliText::tr("the output's monitor could not be recorded");
    case UncheckedCause::RecordingBroke:
        return CliText::tr("the recording of the monitor stopped or lost part of the pattern");
    case UncheckedCause::RecordingLate:
        return CliText::tr("the recording of the monitor began after the first tone had begun");
    case UncheckedCause::DeviceNotFound:
        return CliText::tr("the device behind the virtual output could not be found");
    case UncheckedCause::MonitorMuted:
        return CliText::tr("the output's monitor is muted");
    case UncheckedCause::MonitorTooLow:
        return CliText::tr("the output's monitor is turned down too far to judge");
    }
    return CliText::tr("the output's monitor could not be recorded");
}

} // namespace

// The order of the tests is the ranking, the first match wins. Heard plus Failed gives NotHeard,
// Heard plus Unchecked gives Unchecked, and a signal outranks them all, even when every pattern
// was heard.
int ExitStatusOf(const SendReport& report)
{
    if (report.signal)
        return exit_status::SignalBase + report.signal;
    if (report.noOutput)
        return exit_status::NoOutput;
    // An error counts even if each pattern was heard, and one Failed pattern is enough to spoil
    // the whole send.
    if (!report.error.empty() || Any(report, PatternCheck::Failed))
        return exit_status::NotHeard;
    if (AllHeard(report))
        return exit_status::Heard;
    if (Any(report, PatternCheck::Unchecked))
        return exit_status::Unchecked;
    // What is left has no patterns at all, or at least one still Pending with none Failed or
    // Unchecked, such as Heard then Pending.
    return exit_status::Failed;
}

std::string VerdictOf(const SendReport& report)
{
    switch (ExitStatusOf(report)) {
    case exit_status::Heard:
        return "heard";
    case exit_status::Unchecked:
        return "unchecked";
    case exit_status::NotHeard:
        return "not-heard";
    case exit_status::NoOutput:
        return "no-output";
    default:
        // Signal statuses vary with the signal number and so have no case of their own; they
        // arrive here together with Failed, and the signal field tells the two apart.
        return report.signal ? "stopped" : "failed";
    }
}

std::string ResultLine(const SendReport& report)
{
    // Each step with its group: "none" alone would not say which.
    QString steps;
    // Attenuation 22dB with drop-out none becomes "attenuation 22dB, PTT drop-out time none" in
    // English. Any group other than "dropout" gets the attenuation wording.
    for (const SendReport::Pattern& p : report.patterns) {
        const QString step = QString::fromStdString(p.step);
        steps += (steps.isEmpty() ? QString() : QStringLiteral(", ")) +
                 (p.group == "dropout" ? CliText::tr("PTT drop-out time %1") : CliText::tr("attenuation %1")).arg(step);
    }
    const QString output = QString::fromStdString(report.output);
    QString line;
    switch (ExitStatusOf(report)) {
    case exit_status::Heard:
        // Both values go into a single arg call, which fills the places in one pass. With chained
        // calls a "%2" inside an output's name would be taken for a place to fill.
        line = CliText::tr("Sent %1 on %2: heard whole at the output.").arg(steps, output);
        break;
    case exit_status::Unchecked:
        // Only the translated cause reaches this line; the check's own wording, uncheckedReason,
        // appears in the JSON document alone.
        line = report.uncheckedCause
                   ? CliText::tr("Sent %1 on %2, but not checked at the output (%3).")
                         .arg(steps, output, CauseText(*report.uncheckedCause))
                   : CliText::tr("Sent %1 on %2, but not checked at the output.").arg(steps, output);
        break;
    case exit_status::NotHeard:
        line = CliText::tr("Sending %1 on %2 failed: the output did not play it as sent. Send again.").arg(steps, output);
        break;
    case exit_status::NoOutput:
        line = CliText::tr("Nothing sent: no sound output or sound server to play on.");
        break;
    default:
        line = (report.signal ? CliText::tr("Stopped: %1 not sent whole; the levels are back.") : CliText::tr("Sending %1 failed."))
                   .arg(steps);
        break;
    }
    return line.toStdString();
}

QByteArray ReportJson(const SendReport& report)
{
    QJsonArray patterns;
    for (std::size_t i = 0; i < report.patterns.size(); ++i) {
        const SendReport::Pattern& sent = report.patterns[i];
        QJsonObject pattern{{"group", QString::fromStdString(sent.group)},
                            {"step", QString::fromStdString(sent.step)},
                            {"check", CheckWord(sent.check)}};
        // The monitor's patterns in the order heard: the i-th one sent is the
        // i-th one heard, where it was heard at all.
        if (i < report.heard.size()) {
            const DecodedPattern& heard = report.heard[i];
            QJsonArray tones;
            QJsonArray gaps;
            for (std::size_t t = 0; t < heard.toneMs.size(); ++t) {
                tones.append(heard.toneMs[t]);
                // A gap lies before each tone but the first, and its length is the nominal GapMs
                // plus the measured excess. Three tones with two excess values give gaps at t = 1
                // and 2; with only one value, t = 2 fails the second test and the list ends early.
                if (t > 0 && t < heard.gapExcessMs.size() + 1)
                    gaps.append(GapMs + heard.gapExcessMs[t - 1]);
            }
            // The step is "none" both when no group was recognised and when the group came with
            // step 0.
            QJsonObject decoded{{"whole", heard.whole},
                                {"pulses", heard.pulseCount},
                                {"step", heard.group && heard.step ? QString::fromStdString(StepCaption(*heard.group, heard.step))
                                                                   : QStringLiteral("none")},
                                {"tonesMs", tones},
                                {"gapsMs", gaps}};
            QJsonArray anomalies;
            for (const std::string& a : heard.anomalies)
                anomalies.append(QString::fromStdString(a));
            decoded.insert("anomalies", anomalies);
            pattern.insert("heard", decoded);
        }
        patterns.append(pattern);
    }
    QJsonObject document{{"output", QString::fromStdString(report.output)},
                         {"verdict", QString::fromStdString(VerdictOf(report))},
                         {"exitStatus", ExitStatusOf(report)},
                         {"patterns", patterns}};
    if (!report.error.empty())
        document.insert("error", QString::fromStdString(report.error));
    if (!report.details.empty())
        document.insert("details", QString::fromStdString(report.details));
    if (report.signal)
        document.insert("signal", report.signal);
    // The cause is tied to the verdict: if one pattern was Unchecked but another Failed, the
    // status is NotHeard and neither field is written.
    if (ExitStatusOf(report) == exit_status::Unchecked) {
        if (report.uncheckedCause)
            document.insert("uncheckedCause", UncheckedCauseWord(*report.uncheckedCause));
        if (!report.uncheckedReason.empty())
            document.insert("uncheckedReason", QString::fromStdString(report.uncheckedReason));
    }
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

std::optional<SendReport> ReportFromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Text that does not parse and JSON whose top level is an array are both refused here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (!object["output"].isString() || !object["verdict"].isString() || !object["patterns"].isArray())
        return std::nullopt;
    SendReport report;
    // QJsonObject yields an undefined value for a missing key, which converts to an empty string
    // or to the given default. Optional fields thus need no test of their own.
    report.output = object["output"].toString().toStdString();
    // The document has no field for this, so it is taken from the verdict. If a signal was
    // reported as well, the verdict is "stopped" and this stays false; the status is the same
    // either way, since the signal ranks first.
    report.noOutput = object["verdict"].toString() == QStringLiteral("no-output");
    report.error = object["error"].toString().toStdString();
    report.details = object["details"].toString().toStdString();
    report.signal = object["signal"].toInt(0);
    report.uncheckedReason = object["uncheckedReason"].toString().toStdString();
    report.uncheckedCause = UncheckedCauseOfWord(object["uncheckedCause"].toString().toStdString());
    for (const QJsonValue& value : object["patterns"].toArray()) {
        const QJsonObject pattern = value.toObject();
        SendReport::Pattern sent{pattern["group"].toString().toStdString(), pattern["step"].toString().toStdString()};
        const QString check = pattern["check"].toString();
        // Pending is not tried: "not-sent", like any unknown word, leaves the check at its
        // default, which is Pending.
        for (const PatternCheck c : {PatternCheck::Heard, PatternCheck::Unchecked, PatternCheck::Failed})
            if (check == QLatin1String(CheckWord(c)))
                sent.check = c;
        if (sent.group != "attenuation" && sent.group != "dropout")
            return std::nullopt;
        report.patterns.push_back(sent);
    }
    // Guards against a document that contradicts itself: one whose patterns are all "heard" but
    // whose exitStatus is that of a failure is refused. A document without patterns is refused
    // too, whatever its status.
    if (report.patterns.empty() || object["exitStatus"].toInt(-1) != ExitStatusOf(report))
        return std::nullopt;
    return report;
}
