#pragma once

#include "cli/send_report.h"
#include "cli/steps.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <utility>

class SingleInstance;
class TForm1;

// `ondrix send` while the user's window is open: the command asks the
// window on the single-instance socket, the window sends as if "senden"
// were clicked and answers once the send has ended. One connection carries
// the request and, when the send is over, its answer:
//
//   "send"    payload: one line per group asked, attenuation first,
//             "attenuation STEP" / "dropout STEP" (the command line's words)
//   answer    the send's JSON document (compact, as `--json` prints it),
//             or "sending" (the window sends already: nothing done), or
//             "closed" (the window was closed mid-send); refused for a
//             request that is not one of the above.
inline constexpr char SendRequestKind[] = "send";
inline constexpr char WindowSendingAnswer[] = "sending";
inline constexpr char WindowClosedAnswer[] = "closed";
// An answer names every tone and anomaly heard: far more than any request,
// and still bounded.
inline constexpr qsizetype SendAnswerLimit = 64 * 1024;

QByteArray SendRequestPayload(const StepChoice& attenuation, const StepChoice& dropout);
// The groups asked for: empty for a payload that is not one of ours (a
// group named twice, or none, an unknown word or step).
std::optional<std::pair<StepChoice, StepChoice>> ParseSendRequest(const QByteArray& payload);

// The window's side: answers "send" on `instance` with sends of `form`.
// Both outlive it.
class WindowSends {
public:
    WindowSends(SingleInstance& instance, TForm1& form);

private:
    TForm1& form_;
    SendReport report_;
    std::optional<std::function<void(const std::optional<QByteArray>&)>> reply_;
};
