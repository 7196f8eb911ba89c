/*
 * Queues status texts and pattern ends in order, so that a text behind a pattern waits until that
 * pattern's check is decided. Release empties the queue from the front and stops at the first
 * entry that must wait.
 */
#include "check/done_status_gate.h"

#include <utility>

void DoneStatusGate::Status(std::string utf8Text)
{
    waiting_.push_back({std::move(utf8Text), NoPattern});
}

void DoneStatusGate::PatternEnded()
{
    // Indices count from 0: two calls queue patterns 0 and 1, their texts empty until Release
    // picks one.
    waiting_.push_back({{}, patternsEnded_++});
}

void DoneStatusGate::SequenceEnded()
{
    // Lets Release pass an unchecked pattern that is last in the queue.
    sequenceEnded_ = true;
}

std::vector<std::string> DoneStatusGate::Release(const PatternChecks& checks, const Decided& decided)
{
    std::vector<std::string> shown;
    while (!waiting_.empty()) {
        Waiting& next = waiting_.front();
        if (next.pattern != NoPattern) {
            const PatternCheck check = checks(next.pattern);
            switch (check) {
            case PatternCheck::Pending:
                // The entry stays in front, so the next Release asks about it again.
                return shown;
            case PatternCheck::Failed:
                if (decided)
                    decided(next.pattern, check);
                // Drops the texts behind the failed pattern too; next dangles from here on.
                waiting_.clear();
                return shown;
            case PatternCheck::Heard:
                next.text = CheckedDoneStatus;
                break;
            case PatternCheck::Unchecked:
                // Nothing tells when the output has played it: only a later
                // step of the sequence, or its end, says no error came.
                if (waiting_.size() == 1 && !sequenceEnded_)
                    return shown;
                next.text = UncheckedDoneStatus;
                break;
            }
            if (decided)
                decided(next.pattern, check);
        }
        shown.push_back(std::move(next.text));
        waiting_.pop_front();
    }
    return shown;
}
