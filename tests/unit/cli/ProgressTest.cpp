/*
 * Tests the command-line progress display. RenderProgressBar and RenderFileLine turn a
 * ProgressSnapshot or a written file into one text line. BackupFolderWatch lists the backup files
 * with a given prefix that appear in a folder after Start(), and reports each by entity and page.
 * ProgressTracker combines the backup's status text, its percent, the watch's counts and the
 * elapsed seconds into the snapshot the bar draws. Start must come before the files are written:
 * anything already there is treated as old. Each Scan returns only the files that are new since
 * the previous one.
 */
#include <gtest/gtest.h>

#include "cli/Progress.h"
#include "support/TestHome.h"

namespace tk::cli {
namespace {

using tk::test::TempDir;
using tk::test::WriteFileBytes;

TEST(Progress, BarShowsEntityPageFilesAndElapsedTimeWithinTheWidth)
{
    ProgressSnapshot s;
    s.entity = "Customer";
    s.page = 2;
    s.percent = 50;
    s.filesWritten = 12;
    s.elapsedSeconds = 65.4;
    // The bar has 30 cells, so 50 % gives 15 '#' and 15 '-', with the percent right-aligned after
    // it. 65.4 s becomes 01:05, with the fraction dropped. At width 80 the whole line fits.
    EXPECT_EQ(RenderProgressBar(s, 80),
              "[###############---------------]   50%  Customer page 2  12 files  01:05");

    s.throttled = true;
    s.entity = "CompanyInfo";
    s.filesWritten = 1;
    s.percent = 1;
    s.elapsedSeconds = 3725;
    // 1 % of 30 cells is 0.3, so no cell is filled. 3725 s is shown as 1:02:05, with unpadded
    // hours, and one file is singular. page is still 2, yet no page is shown in this state.
    EXPECT_EQ(RenderProgressBar(s, 100),
              "[------------------------------]    1%  CompanyInfo  1 file  1:02:05  throttled, waiting...");

    // The line must not be longer than width − 1 (for example ≤ 19 at width 20), with a floor of
    // 10, and it must never be empty even when most parts cannot fit.
    for (const int width : {20, 40, 60, 79, 200}) {
        const std::string line = RenderProgressBar(s, width);
        EXPECT_LE(static_cast<int>(line.size()), std::max(width - 1, 10)) << width;
        EXPECT_FALSE(line.empty());
    }
}

TEST(Progress, FileLinesNameThePageAndTheRunningCount)
{
    // With 40 files, "files" is plural and 7 s is 00:07. The entity and page come first, followed
    // by the running count and time.
    EXPECT_EQ(RenderFileLine({"Invoice", 3}, 40, 7), "Invoice page 3 saved (40 files, 00:07)");
    // No page is named for CompanyInfo, and a count of 1 gives the singular "file".
    EXPECT_EQ(RenderFileLine({"CompanyInfo", 1}, 1, 0), "CompanyInfo saved (1 file, 00:00)");
    // 59.9 s is truncated to 00:59, not rounded up to 01:00. At 3600 s the form switches to
    // h:mm:ss.
    EXPECT_EQ(FormatElapsed(59.9), "00:59");
    EXPECT_EQ(FormatElapsed(3600), "1:00:00");
}

TEST(Progress, WatchCountsOnlyTheNewFilesOfTheBackup)
{
    TempDir dir;
    // Written before Start, so this older file is part of the baseline and is never counted.
    WriteFileBytes(dir.file("Acme-Customer-2020-01-01-000000-1.xml"), "old");
    // Only names with this prefix are considered. Files of another company with the same stamp are
    // ignored.
    BackupFolderWatch watch(dir.path(), "Acme-");
    watch.Start();
    EXPECT_EQ(watch.FilesWritten(), 0);

    WriteFileBytes(dir.file("Acme-CompanyInfo-2026-12-15-030000.json"), "x");
    WriteFileBytes(dir.file("Acme-Customer-2026-12-15-030000-1.json"), "x");
    WriteFileBytes(dir.file("Acme-Customer-2026-12-15-030000-2.json"), "x");
    WriteFileBytes(dir.file("Acme-Customer-2026-12-15-030000-2.json.tmp"), "x"); // not a backup file
    WriteFileBytes(dir.file("Other-Customer-2026-12-15-030000-1.json"), "x");    // another company
    WriteFileBytes(dir.file("Acme-notes.txt"), "x");
    WriteFileBytes(dir.file("Acme-Employee-2026-12-15-030000-1.json"), "x");
    WriteFileBytes(dir.file("Acme-Vendor-2026-12-15-030000-1.json"), "x");
    // The manifest and the report snapshots are no backup files.
    WriteFileBytes(dir.file("Acme-Manifest-2026-12-15-030000.json"), "x");
    WriteFileBytes(dir.file("Acme-Report-TrialBalance-LastFiscalYear-2026-12-15-030000.json"), "x");
    // Five files are left: the .tmp, the other prefix, the name without a stamp, the manifest and
    // the report snapshot are all rejected.
    const std::vector<WrittenFile> found = watch.Scan();
    // In the order of the backup, not of the names.
    std::vector<std::string> order;
    for (const auto& f : found)
        order.push_back(f.entity.utf8_string() + "-" + std::to_string(f.page));
    // Vendor comes before Employee although Employee sorts first by name, and the xml/json
    // extension makes no difference to counting.
    EXPECT_EQ(order, (std::vector<std::string>{"CompanyInfo-1", "Customer-1", "Customer-2", "Vendor-1",
                                               "Employee-1"}));
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(watch.FilesWritten(), 5);
    // LastPageWritten gives the highest page seen per entity, and 0 for an entity with no file so
    // far.
    EXPECT_EQ(watch.LastPageWritten("Customer"), 2);
    EXPECT_EQ(watch.LastPageWritten("CompanyInfo"), 1);
    EXPECT_EQ(watch.LastPageWritten("Invoice"), 0);

    // A scan right after another finds nothing, because the watch remembers what it has already
    // reported.
    EXPECT_TRUE(watch.Scan().empty()); // nothing new since
    WriteFileBytes(dir.file("Acme-Invoice-2026-12-15-030000-1.json"), "x");
    const auto next = watch.Scan();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].entity, "Invoice");
    EXPECT_EQ(next[0].page, 1);
}

// Update takes the status text, the percent, the watch and the elapsed seconds. The entity is the
// status with its trailing dots removed. The page is the one after the entity's last written page:
// none written gives page 1.
TEST(Progress, TrackerKeepsTheEntityWhileThrottledAndDerivesThePage)
{
    TempDir dir;
    BackupFolderWatch watch(dir.path(), "Acme-");
    watch.Start();
    ProgressTracker tracker;
    tracker.Update("CompanyInfo...", 1, watch, 0);
    EXPECT_EQ(tracker.Snapshot().entity, "CompanyInfo");
    EXPECT_EQ(tracker.Snapshot().page, 1);

    // One Customer page is on disk and scanned, so the next Update derives page 1 + 1 = 2.
    WriteFileBytes(dir.file("Acme-Customer-2026-12-15-030000-1.xml"), "x");
    watch.Scan();
    tracker.Update("Customer...", 10, watch, 2);
    EXPECT_EQ(tracker.Snapshot().entity, "Customer");
    EXPECT_EQ(tracker.Snapshot().page, 2);
    EXPECT_FALSE(tracker.ThrottleStarted());

    // The throttled status keeps the last entity and page and sets throttled. ThrottleStarted is
    // true only on the update where the wait begins.
    tracker.Update(kThrottledStatus, 10, watch, 3);
    EXPECT_TRUE(tracker.ThrottleStarted());
    EXPECT_TRUE(tracker.Snapshot().throttled);
    EXPECT_EQ(tracker.Snapshot().entity, "Customer");
    tracker.Update(kThrottledStatus, 10, watch, 4);
    EXPECT_FALSE(tracker.ThrottleStarted()); // said once per wait

    // A normal status ends the wait. filesWritten comes from the watch (the one Customer file) and
    // percent from this call.
    tracker.Update("Customer...", 12, watch, 5);
    EXPECT_FALSE(tracker.Snapshot().throttled);
    EXPECT_EQ(tracker.Snapshot().filesWritten, 1);
    EXPECT_EQ(tracker.Snapshot().percent, 12);
}

TEST(Progress, AttachmentFilesShowTheirCountInsteadOfAPage)
{
    TempDir dir;
    BackupFolderWatch watch(dir.path(), "Acme-");
    watch.Start();
    ProgressTracker tracker;
    // "Attachable..." is an entity name, not attachment progress, so no attachment is announced.
    tracker.Update("Attachable...", 80, watch, 1);
    EXPECT_FALSE(tracker.AttachmentStarted());
    // Attachment progress is kept without its dots and shown in the bar where the page would be.
    tracker.Update("Attachments: 1 of 3...", 80, watch, 2);
    EXPECT_TRUE(tracker.AttachmentStarted());
    EXPECT_NE(RenderProgressBar(tracker.Snapshot(), 120).find(" Attachments: 1 of 3 "), std::string::npos)
        << RenderProgressBar(tracker.Snapshot(), 120);
    // The same attachment text again does not restart, so the announcement is made once per file.
    tracker.Update("Attachments: 1 of 3...", 80, watch, 3);
    EXPECT_FALSE(tracker.AttachmentStarted()); // said once per file
    // A throttled update in the middle keeps the attachment text.
    tracker.Update(kThrottledStatus, 80, watch, 4);
    EXPECT_EQ(tracker.Snapshot().attachments, "Attachments: 1 of 3"); // a renewal may be throttled
    tracker.Update("Attachments: 2 of 3...", 81, watch, 5);
    EXPECT_TRUE(tracker.AttachmentStarted());
    // A new entity clears the attachment text, and its page is shown again, starting at 1.
    tracker.Update("CreditCardPayment...", 82, watch, 6);
    EXPECT_TRUE(tracker.Snapshot().attachments.empty());
    EXPECT_NE(RenderProgressBar(tracker.Snapshot(), 120).find(" CreditCardPayment page 1 "),
              std::string::npos);
}

} // namespace
} // namespace tk::cli
