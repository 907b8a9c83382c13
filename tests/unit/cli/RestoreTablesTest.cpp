/*
 * Checks PlanTable and ResultTable, which lay out a restore plan and its outcome as text columns.
 * Each column is as wide as its longest cell, counted in characters so the accented name still
 * lines up, plus two spaces. The last column is never padded. The result table adds a Result
 * column and a last column that holds a new Id or a reason.
 */
#include <gtest/gtest.h>

#include "cli/RestoreCommand.h"

namespace tk::cli {
namespace {

using restore::Action;
using restore::Outcome;

TEST(RestoreTables, ColumnsLineUpByCharacterAndTheResultSaysWhatHappened)
{
    restore::Plan plan;
    plan.items = {
        {"Customer", "58", "", "Renée's Café", Action::Reactivate, "inactive in the company", true},
        {"Invoice", "130", "", "1037", Action::Create, "not in the company", true},
        {"Payment", "7", "", "2026-11-05, 120", Action::CannotRestore, "refers to Invoice 9", false}};
    // Widths in characters: Type 8 + 2 = 10, Id 3 + 2 = 5, Name 15 + 2 = 17, Action 14 + 2 = 16.
    // The 12-character name therefore gets 5 spaces.
    EXPECT_EQ(PlanTable(plan), "Type      Id   Name or number   Action          Why\n"
                               "Customer  58   Renée's Café     reactivate      inactive in the company\n"
                               "Invoice   130  1037             create          not in the company\n"
                               "Payment   7    2026-11-05, 120  cannot restore  refers to Invoice 9\n");

    restore::RestoreResult result;
    const restore::PlanItem bill{"Bill", "44", "", "B-7", Action::Update, "changed: Line", true};
    // Each result pairs a plan item with its outcome, a new Id, a message and a code. The bill is
    // not in the plan and still gets its own row.
    result.items = {{plan.items[0], Outcome::Done, "58", "", ""},
                    {plan.items[1], Outcome::Done, "212", "", ""},
                    {bill, Outcome::Failed, "", "6000 A business validation error has occurred", "6000"},
                    {plan.items[2], Outcome::Skipped, "", "refers to Invoice 9", ""}};
    // The reactivated Customer's new Id 58 is not shown, while the created Invoice's 212 is. A
    // failure shows its message, a skip shows its reason, and a row with nothing after the result
    // ends right after "done".
    EXPECT_EQ(ResultTable(result),
              "Type      Id   Name or number   Action          Result   New Id or why\n"
              "Customer  58   Renée's Café     reactivate      done\n"
              "Invoice   130  1037             create          done     212\n"
              "Bill      44   B-7              update          failed   6000 A business validation error has "
              "occurred\n"
              "Payment   7    2026-11-05, 120  cannot restore  skipped  refers to Invoice 9\n");
}

} // namespace
} // namespace tk::cli
