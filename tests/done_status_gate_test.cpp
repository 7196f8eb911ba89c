/*
 * Plays scripted sends against a DoneStatusGate and compares, after every step, the texts it lets
 * out. Status texts, pattern ends and the sequence's end reach the gate as calls, while check
 * results go into a table it reads through the callback passed to Release. A text let out too
 * early, too late or twice therefore fails at the step where it happens.
 */
#include "check/done_status_gate.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// One step of a send as the worker sees it, and the texts that may show
// right after it.
struct Step {
    enum Kind { Text, PatternEnds, CheckIn, SequenceEnds } kind;
    std::string text = {};                      // Text
    // Counts the PatternEnds steps from 0 in their order, so CheckIn(1, ...) answers for the
    // second one.
    std::size_t pattern = 0;                    // CheckIn
    PatternCheck check = PatternCheck::Pending; // CheckIn
    // Exactly what Release must return after this step, in order; empty means the step must show
    // nothing.
    std::vector<std::string> shows = {};
};

// shows has no default here, so each case must say whether the text appears at once or waits ({}).
Step Text(std::string text, std::vector<std::string> shows)
{
    return {Step::Text, std::move(text), 0, {}, std::move(shows)};
}
Step PatternEnds(std::vector<std::string> shows = {}) { return {Step::PatternEnds, {}, 0, {}, std::move(shows)}; }
Step CheckIn(std::size_t pattern, PatternCheck check, std::vector<std::string> shows = {})
{
    return {Step::CheckIn, {}, pattern, check, std::move(shows)};
}
Step SequenceEnds(std::vector<std::string> shows = {}) { return {Step::SequenceEnds, {}, 0, {}, std::move(shows)}; }

const std::string Checked = CheckedDoneStatus;
const std::string Unchecked = UncheckedDoneStatus;

TEST(DoneStatusGate, FertigFollowsThePatternsCheck)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"texts with no pattern before them show at once",
         {Text("warte...", {"warte..."}), Text("programmiere Dämpfung...", {"programmiere Dämpfung..."})}},
        {"a pattern heard whole: fertig and what waited behind it show once the check is in",
         {Text("programmiere Dämpfung...", {"programmiere Dämpfung..."}), PatternEnds(), Text("Pause...", {}),
          CheckIn(0, PatternCheck::Heard, {Checked, "Pause..."}),
          Text("programmiere Abfallzeit...", {"programmiere Abfallzeit..."})}},
        {"a pattern heard whole before the sequence went on",
         {PatternEnds(), CheckIn(0, PatternCheck::Heard, {Checked}), SequenceEnds()}},
        {"the sequence's end does not release a pattern still being checked",
         {PatternEnds(), SequenceEnds(), CheckIn(0, PatternCheck::Heard, {Checked})}},
        {"a failed pattern shows nothing more, not even what waited behind it",
         {PatternEnds(), Text("Pause...", {}), CheckIn(0, PatternCheck::Failed), SequenceEnds()}},
        {"unchecked: fertig waits until the sequence has gone past it",
         {PatternEnds(), CheckIn(0, PatternCheck::Unchecked), Text("Pause...", {Unchecked, "Pause..."})}},
        {"unchecked last pattern: fertig waits for the sequence's end",
         {PatternEnds(), CheckIn(0, PatternCheck::Unchecked), SequenceEnds({Unchecked})}},
        {"two patterns in order: the second's check waits for the first's",
         {PatternEnds(), Text("Pause...", {}), Text("programmiere Abfallzeit...", {}), PatternEnds(),
          CheckIn(1, PatternCheck::Heard),
          CheckIn(0, PatternCheck::Heard, {Checked, "Pause...", "programmiere Abfallzeit...", Checked})}},
        {"a first pattern heard, the second failed",
         {PatternEnds(), CheckIn(0, PatternCheck::Heard, {Checked}), Text("Pause...", {"Pause..."}), PatternEnds(),
          CheckIn(1, PatternCheck::Failed), SequenceEnds()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoneStatusGate gate;
        std::vector<PatternCheck> checks;
        // Captures the table by reference, so results filed later are seen. A pattern beyond its
        // end counts as Pending, which lets the gate ask before any result is in.
        const auto checkOf = [&checks](std::size_t pattern) {
            return pattern < checks.size() ? checks[pattern] : PatternCheck::Pending;
        };
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            const Step& step = c.steps[i];
            switch (step.kind) {
            case Step::Text:
                gate.Status(step.text);
                break;
            case Step::PatternEnds:
                gate.PatternEnded();
                break;
            case Step::CheckIn:
                // Results may arrive out of order. In the two-pattern case CheckIn(1) comes first:
                // the table grows from 0 to 2 entries, entry 0 stays Pending and nothing shows;
                // CheckIn(0) then releases all four texts at once.
                if (checks.size() <= step.pattern)
                    checks.resize(step.pattern + 1, PatternCheck::Pending);
                // The gate gets no call for this; it learns the result only when Release below
                // asks checkOf.
                checks[step.pattern] = step.check;
                break;
            case Step::SequenceEnds:
                gate.SequenceEnded();
                break;
            }
            // Runs after steps that show nothing too, which proves that a text is really held
            // back.
            EXPECT_EQ(gate.Release(checkOf), step.shows);
        }
    }
}

} // namespace
