// The retention rule as a table: backups (newest first) and a rule in, KEEP or DELETE and why out.

#include "retention/Retention.h"

#include <gtest/gtest.h>

namespace {

using namespace tk::retention;
using tk::verify::BackupInfo;
using tk::verify::Manifest;

// C complete, I incomplete, N no manifest, X a manifest that cannot be read.
struct Backup {
    // Without a base argument the row builds no change manifest; given a stamp, Infos makes it a
    // change backup on that stamp.
    Backup(const char* stamp_, char state_, const char* base_ = "")
        : stamp(stamp_), state(state_), base(base_)
    {
    }
    const char* stamp;
    // One of the four letters above; any other letter would get a manifest name but neither a
    // manifest nor an error.
    char state;
    const char* base;
};

// Turns each table row into the BackupInfo that PlanPrune reads, keeping the row order so plan
// entries line up with rows by index. Every backup is given 100 bytes; the bytes test overwrites
// them afterwards.
std::vector<BackupInfo> Infos(const std::vector<Backup>& backups)
{
    std::vector<BackupInfo> out;
    for (const Backup& b : backups) {
        BackupInfo info;
        info.stamp = b.stamp;
        info.bytes = 100;
        // Every state but N gets a manifest file name, so an X row has a name and an error text
        // but no parsed manifest.
        if (b.state != 'N')
            info.manifestName = std::string("Acme-Manifest-") + b.stamp + ".json";
        if (b.state == 'X')
            info.manifestError = "The manifest is damaged.";
        if (b.state == 'C' || b.state == 'I') {
            Manifest m;
            m.stamp = b.stamp;
            m.complete = b.state == 'C';
            // A non-empty base turns the manifest into kChanges pointing at that stamp; otherwise
            // its kind stays at the Manifest default.
            if (*b.base) {
                m.kind = Manifest::kChanges;
                m.base = b.base;
            }
            info.manifest = m;
        }
        out.push_back(info);
    }
    return out;
}

// Renders the plan one line per entry as stamp, KEEP or DELETE, then the reason. One string
// comparison then checks order, decision and reason together, and a failure prints the whole plan.
std::string Show(const PrunePlan& plan)
{
    std::string text;
    for (const PlanEntry& e : plan.entries)
        text += e.stamp + (e.keep ? " KEEP " : " DELETE ") + e.reason + "\n";
    return text;
}

// Each case feeds its rows through Infos into PlanPrune and compares the rendered plan with the
// expected letters expanded into the same form.
TEST(RetentionPlan, KeepsAndDeletesByTheRule)
{
    const struct Case {
        const char* name;
        std::vector<Backup> backups; // newest first
        // As the cases use it, the three counts are days, weeks and months: {2, 0, 0} keeps two
        // days and {0, 3, 0} keeps three ISO weeks. With all three at 0, only the newest complete
        // backup is kept by the rule.
        KeepRule rule;
        // The current time, in the same stamp format as the backups; the last case shows a backup
        // stamped after it being left alone.
        const char* now;
        // Each entry is a letter, a space and the reason; the loop below reads e[0] and drops the
        // first two characters with substr(2).
        std::vector<const char*> expected; // "K reason" or "D reason", one per backup
    } cases[] = {
        {"the newest of each of the last two days that have one",
         {{"2024-03-10-200000", 'C'},
          {"2024-03-10-080000", 'C'},
          {"2024-03-07-200000", 'C'},
          {"2024-03-05-200000", 'C'}},
         {2, 0, 0},
         "2024-03-11-000000",
         {"K newest complete, daily", "D not kept by the rule", "K daily", "D not kept by the rule"}},
        {"nothing but the newest complete one with every count at 0",
         {{"2024-03-10-200000", 'C'}, {"2024-03-09-200000", 'C'}},
         {0, 0, 0},
         "2024-03-11-000000",
         {"K newest complete", "D not kept by the rule"}},
        {"ISO weeks run Monday to Sunday and cross the year",
         {{"2027-01-04-010000", 'C'},  // Monday, 2027-W01
          {"2027-01-03-230000", 'C'},  // Sunday, 2026-W53
          {"2026-12-28-010000", 'C'},  // Monday, 2026-W53
          {"2026-12-27-010000", 'C'}}, // Sunday, 2026-W52
         {0, 3, 0},
         "2027-02-01-000000",
         {"K newest complete, weekly", "K weekly", "D not kept by the rule", "K weekly"}},
        {"months, each rule counted on its own",
         {{"2024-05-02-010000", 'C'},
          {"2024-05-01-010000", 'C'},
          {"2024-04-30-010000", 'C'},
          {"2024-04-01-010000", 'C'},
          {"2024-02-15-010000", 'C'},
          {"2024-01-15-010000", 'C'}},
         {2, 0, 3},
         "2024-06-01-000000",
         {"K newest complete, daily, monthly", "K daily", "K monthly", "D not kept by the rule", "K monthly",
          "D not kept by the rule"}},
        {"only complete backups fill a period; incomplete older ones go",
         {{"2024-03-10-200000", 'C'}, {"2024-03-09-200000", 'I'}, {"2024-03-08-200000", 'C'}},
         {2, 0, 0},
         "2024-03-11-000000",
         {"K newest complete, daily", "D incomplete", "K daily"}},
        {"backups newer than the newest complete one are left alone",
         {{"2024-03-10-220000", 'N'},
          {"2024-03-10-210000", 'I'},
          {"2024-03-10-200000", 'C'},
          {"2024-03-09-200000", 'I'}},
         {1, 0, 0},
         "2024-03-11-000000",
         {"K no manifest: left alone", "K newer than the newest complete backup: left alone",
          "K newest complete, daily", "D incomplete"}},
        {"without a manifest, or with one that cannot be read, a backup is left alone",
         {{"2024-03-10-200000", 'C'}, {"2024-03-01-200000", 'N'}, {"2024-02-01-200000", 'X'}},
         {1, 1, 1},
         "2024-03-11-000000",
         {"K newest complete, daily, weekly, monthly", "K no manifest: left alone",
          "K manifest cannot be read: left alone"}},
        {"without any complete backup nothing goes",
         {{"2024-03-10-200000", 'I'}, {"2024-03-09-200000", 'I'}},
         {1, 0, 0},
         "2024-03-11-000000",
         {"K no complete backup yet: left alone", "K no complete backup yet: left alone"}},
        {"a kept change backup keeps its chain down to its full backup",
         {{"2024-03-10-200000", 'C', "2024-03-09-200000"},
          {"2024-03-09-200000", 'C', "2024-03-01-200000"},
          {"2024-03-05-200000", 'C'},
          {"2024-03-01-200000", 'C'},
          {"2024-02-28-200000", 'C'}},
         {1, 0, 0},
         "2024-03-11-000000",
         {"K newest complete, daily", "K base of 2024-03-10-200000", "D not kept by the rule",
          "K base of 2024-03-09-200000", "D not kept by the rule"}},
        {"a change backup on an incomplete base is not complete; a deleted change backup keeps nothing",
         {{"2024-03-11-200000", 'C', "2024-03-09-200000"},
          {"2024-03-10-200000", 'C', "2024-03-08-200000"},
          {"2024-03-09-200000", 'C', "2024-03-07-200000"},
          {"2024-03-08-200000", 'I'},
          {"2024-03-07-200000", 'C'},
          {"2024-03-06-200000", 'C', "2024-03-05-200000"},
          {"2024-03-05-200000", 'C'}},
         {1, 0, 0},
         "2024-03-12-000000",
         {"K newest complete, daily", "D changes of a missing or incomplete backup",
          "K base of 2024-03-11-200000", "D incomplete", "K base of 2024-03-09-200000",
          "D not kept by the rule", "D not kept by the rule"}},
        {"a change backup whose base is gone is not complete, and never the reason to delete the last full "
         "one",
         {{"2024-03-10-200000", 'C', "2024-03-02-200000"}, {"2024-03-01-200000", 'C'}},
         {1, 0, 0},
         "2024-03-11-000000",
         {"K newer than the newest complete backup: left alone (its base 2024-03-02-200000 is not here)",
          "K newest complete, daily"}},
        {"a newer change backup on an incomplete base keeps its chain",
         {{"2024-03-10-200000", 'C', "2024-03-07-200000"},
          {"2024-03-08-200000", 'C'},
          {"2024-03-07-200000", 'I'}},
         {0, 0, 0},
         "2024-03-11-000000",
         {"K newer than the newest complete backup: left alone", "K newest complete",
          "K base of 2024-03-10-200000"}},
        {"a backup dated later than now (a clock set back) is left alone",
         {{"2024-03-10-200000", 'C'}, {"2024-03-09-200000", 'C'}, {"2024-03-01-200000", 'C'}},
         {0, 0, 0},
         "2024-03-05-000000",
         {"K newest complete", "K dated later than now: left alone", "D not kept by the rule"}},
    };
    for (const Case& c : cases) {
        // All cases share one test, so the trace attaches the case name to any failure raised in
        // this iteration.
        SCOPED_TRACE(c.name);
        const PrunePlan plan = PlanPrune(Infos(c.backups), c.rule, c.now);
        std::string expected;
        // The i-th expected entry is paired with the i-th row's stamp. A plan that reorders, drops
        // or adds an entry therefore fails the comparison, which is why each case lists exactly
        // one entry per backup.
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const std::string e = c.expected[i];
            expected +=
                std::string(c.backups[i].stamp) + (e[0] == 'K' ? " KEEP " : " DELETE ") + e.substr(2) + "\n";
        }
        EXPECT_EQ(Show(plan), expected);
    }
}

// The sizes 1, 20 and 300 are distinct, so the sum shows which entries were counted. With every
// count at 0, the newest complete backup is kept, while the older complete one and the incomplete
// one are deleted: 20 + 300 = 320, and ToDelete is 2.
TEST(RetentionPlan, BytesToFreeCountsTheDeletedOnly)
{
    auto infos = Infos({{"2024-03-10-200000", 'C'}, {"2024-03-09-200000", 'C'}, {"2024-03-08-200000", 'I'}});
    infos[0].bytes = 1;
    infos[1].bytes = 20;
    infos[2].bytes = 300;
    const PrunePlan plan = PlanPrune(infos, {0, 0, 0}, "2024-03-11-000000");
    EXPECT_EQ(plan.ToDelete(), 2u);
    EXPECT_EQ(plan.BytesToFree(), 320u);
}

// Checks the period keys directly. An ISO week starts on Monday and belongs to the year that holds
// its Thursday. A late-December Monday can therefore open week 01 of the next year, and the first
// days of January can fall in week 52 or 53 of the year before.
TEST(RetentionPlan, PeriodsOfAStamp)
{
    const struct {
        const char* stamp;
        const char* week;
    } cases[] = {
        {"2026-12-15-200452", "2026-W51"}, {"2026-12-31-000000", "2026-W53"},
        {"2027-01-03-235959", "2026-W53"}, {"2027-01-04-000000", "2027-W01"},
        {"2024-12-30-120000", "2025-W01"}, {"2021-01-03-120000", "2020-W53"},
        {"2024-02-29-120000", "2024-W09"}, {"2000-01-01-000000", "1999-W52"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsoWeekOf(c.stamp), c.week) << c.stamp;
    // The day and month keys are the stamp cut down to its date and to its year and month.
    EXPECT_EQ(DayOf("2026-12-15-200452"), "2026-12-15");
    EXPECT_EQ(MonthOf("2026-12-15-200452"), "2026-12");
}

} // namespace
