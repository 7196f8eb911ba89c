/*
 * Carries a send from the command to the open window and its result back. SendRequestPayload
 * writes the request and ParseSendRequest reads it under the same rules, while WindowSends starts
 * the send and holds the reply open until the form reports the end. A filled reply_ marks an asked
 * send in progress: it gates both callbacks and turns further requests away, so every way out of a
 * send has to answer once and then reset it.
 */
#include "cli/window_send.h"

#include "app/TForm1.h"
#include "desktop/single_instance.h"

#include <QJsonDocument>

namespace {

const QByteArray AttenuationWord = "attenuation";
const QByteArray DropoutWord = "dropout";

} // namespace

QByteArray SendRequestPayload(const StepChoice& attenuation, const StepChoice& dropout)
{
    // 22dB and a drop-out of none give two lines, "attenuation 22dB" and "dropout none". A group
    // that is not ticked gets no line.
    QByteArray payload;
    if (attenuation.ticked)
        payload += AttenuationWord + ' ' + QByteArray::fromStdString(StepName(StepGroup::Attenuation, attenuation.steps)) + '\n';
    if (dropout.ticked)
        payload += DropoutWord + ' ' + QByteArray::fromStdString(StepName(StepGroup::Dropout, dropout.steps)) + '\n';
    return payload;
}

std::optional<std::pair<StepChoice, StepChoice>> ParseSendRequest(const QByteArray& payload)
{
    // Each line ends in a newline, so the split below leaves an empty last piece, which is
    // dropped. This test also refuses an empty payload and one cut off within a line.
    if (!payload.endsWith('\n'))
        return std::nullopt;
    std::pair<StepChoice, StepChoice> asked;
    QList<QByteArray> lines = payload.split('\n');
    lines.removeLast();
    for (const QByteArray& line : lines) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray word = line.left(space);
        if (space < 0 || (word != AttenuationWord && word != DropoutWord))
            return std::nullopt;
        // ParseStep returns only ticked choices, so ticked doubles as the mark that a group was
        // already named.
        const bool attenuation = word == AttenuationWord;
        StepChoice& choice = attenuation ? asked.first : asked.second;
        // Attenuation first, each at most once.
        if (choice.ticked || (attenuation && asked.second.ticked))
            return std::nullopt;
        const std::optional<StepChoice> step =
            ParseStep(attenuation ? StepGroup::Attenuation : StepGroup::Dropout, line.mid(space + 1).toStdString());
        if (!step)
            return std::nullopt;
        choice = *step;
    }
    if (!asked.first.ticked && !asked.second.ticked)
        return std::nullopt;
    return asked;
}

WindowSends::WindowSends(SingleInstance& instance, TForm1& form) : form_(form)
{
    // Both this handler and the callbacks below capture this, so the object must stay in place
    // while they can be called.
    instance.SetLaterHandler(SendRequestKind, [this](const QByteArray& payload, SingleInstance::Reply reply) {
        const auto asked = ParseSendRequest(payload);
        if (!asked)
            return reply(std::nullopt);
        // One send at a time: the window's own, or one asked before.
        if (reply_ || form_.Busy() || form_.SequenceRunning())
            return reply(QByteArray(WindowSendingAnswer));
        report_ = {};
        if (asked->first.ticked)
            report_.patterns.push_back({"attenuation", StepName(StepGroup::Attenuation, asked->first.steps)});
        if (asked->second.ticked)
            report_.patterns.push_back({"dropout", StepName(StepGroup::Dropout, asked->second.steps)});
        // Stored, like the report's patterns, before SendAsked, because the callbacks ignore
        // whatever arrives while reply_ is empty.
        reply_ = std::move(reply);
        if (!form_.SendAsked(PanelFor(asked->first, asked->second))) {
            (*reply_)(QByteArray(WindowSendingAnswer));
            reply_.reset();
        }
    });
    // The index is the place among the patterns asked for, not a group number: a drop-out sent
    // alone is 0.
    form_.WatchSends({[this](std::size_t index, PatternCheck check) {
                          if (reply_ && index < report_.patterns.size())
                              report_.patterns[index].check = check;
                      },
                      [this](const TForm1::SendEnd& end) {
                          // A send of the user's own click is nobody's to answer.
                          if (!reply_)
                              return;
                          if (end.closed) {
                              (*reply_)(QByteArray(WindowClosedAnswer));
                          } else {
                              // The checks came in one by one during the send; the rest is known
                              // now. ReportJson indents its output, so it is parsed again to be
                              // written compact.
                              report_.output = form_.HeldOutput();
                              report_.error = end.error;
                              report_.details = end.details;
                              report_.heard = end.heard;
                              report_.uncheckedReason = end.uncheckedReason;
                              report_.uncheckedCause = end.uncheckedCause;
                              (*reply_)(QJsonDocument::fromJson(ReportJson(report_)).toJson(QJsonDocument::Compact));
                          }
                          reply_.reset();
                      }});
}
