/*
 * Tests how a finished backup becomes a process exit code. ParseBackupSummary reads the text a
 * backup run ends with: a line of the form "Downloaded N of M backup files.", then an optional
 * incomplete line and an optional verdict line, then a blank line and one message per line.
 * ClassifyBackup combines that text with interruption, disk and HTTP status facts to choose an
 * ExitCode. WorstExitCode reduces the codes of several backups to one. ExitCodeTable,
 * ExitCodeReason and IsAlmostFull cover the help table, the reason text and the free-space check.
 */
#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "cli/ExitCodes.h"

namespace tk::cli {
namespace {

TEST(BackupSummary, ReadsTheCountsAndTheMessagesAfterTheBlankLine)
{
    // A bare count line parses with no messages.
    BackupSummary s = ParseBackupSummary("Downloaded 64 of 64 backup files.");
    EXPECT_TRUE(s.parsed);
    EXPECT_EQ(s.written, 64);
    EXPECT_EQ(s.expected, 64);
    EXPECT_TRUE(s.messages.empty());

    // Lines after the blank line become messages in order. The trailing newline adds no empty
    // message, so there are exactly two.
    s = ParseBackupSummary("Downloaded 3 of 34 backup files.\n\nError saving to JSON file:\n/x/y.json\n");
    EXPECT_TRUE(s.parsed);
    EXPECT_EQ(s.written, 3);
    EXPECT_EQ(s.expected, 34);
    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_EQ(s.messages[0], "Error saving to JSON file:");
    EXPECT_EQ(s.messages[1], "/x/y.json");

    // The incomplete line is kept whole in incompleteLine and sets incomplete, and it is not
    // counted as a message.
    s = ParseBackupSummary("Downloaded 37 of 37 backup files.\nThe backup is incomplete: 1 of 9 attachment "
                           "files were not saved.\n\nAttachment file not saved: a.pdf (HTTP 404)\n");
    EXPECT_TRUE(s.parsed);
    EXPECT_EQ(s.written, 37);
    EXPECT_TRUE(s.incomplete);
    EXPECT_EQ(s.incompleteLine, "The backup is incomplete: 1 of 9 attachment files were not saved.");
    ASSERT_EQ(s.messages.size(), 1u);

    // The manifest's verdict follows, after the line about attachment files when there is one.
    s = ParseBackupSummary(
        "Downloaded 37 of 37 backup files.\nThe backup is incomplete: 1 of 9 attachment "
        "files were not saved.\nNot verified: 1 of 9 attachment files were not saved.\n\nx\n");
    EXPECT_TRUE(s.parsed);
    EXPECT_TRUE(s.incomplete);
    EXPECT_TRUE(s.notVerified);
    EXPECT_EQ(s.verdictLine, "Not verified: 1 of 9 attachment files were not saved.");
    s = ParseBackupSummary("Downloaded 37 of 37 backup files.\nVerified: 96 records in 35 types match "
                           "QuickBooks' own counts; 4 attachments.");
    EXPECT_TRUE(s.parsed);
    EXPECT_FALSE(s.notVerified);
    EXPECT_EQ(s.verdictLine.rfind("Verified: 96 records", 0), 0u);

    // Each text must fail to parse. The cases are: no count line; empty text; extra words after
    // the count on the same line; a non-number where N should be; and an extra line that is
    // neither an incomplete line nor a verdict and has no blank line before it.
    for (const char* text : {"Invalid request?", "", "Downloaded 3 of 4 backup files. And more",
                             "Downloaded 3 of 3 backup files.\nVerified: x\nSomething else", "Downloaded x",
                             "Downloaded 3 of 3 backup files.\nSomething else"})
        EXPECT_FALSE(ParseBackupSummary(text).parsed) << text;
}

// BackupFacts rows give, in order, the summary text, whether the run was interrupted, whether the
// disk was almost full, and an HTTP status, with 0 where none applies, as the case names show.
TEST(ClassifyBackup, MapsEveryEndToItsExitCode)
{
    // Built from the C library's own ENOSPC text, so the row matches whatever wording the platform
    // uses for a full disk.
    const wxString noSpace = wxString("can't write: ") + std::strerror(ENOSPC);
    const struct {
        const char* name;
        BackupFacts facts;
        ExitCode expected;
    } cases[] = {
        {"complete", {"Downloaded 34 of 34 backup files.", false, false, 200}, ExitCode::Ok},
        // Ctrl-C after the last file changes nothing: everything is there.
        {"complete though interrupted", {"Downloaded 34 of 34 backup files.", true, false, 0}, ExitCode::Ok},
        {"nothing expected", {"Downloaded 0 of 0 backup files.", false, false, 0}, ExitCode::Failed},
        {"not a summary", {"Invalid request?", false, false, 0}, ExitCode::Failed},
        {"interrupted", {"Downloaded 5 of 34 backup files.", true, false, 200}, ExitCode::Cancelled},
        {"no space message",
         {"Downloaded 5 of 34 backup files.\n\nError saving to XML file:\n" + noSpace, false, false, 200},
         ExitCode::DiskFull},
        {"disk almost full",
         {"Downloaded 5 of 34 backup files.\n\nError saving to XML file:", false, true, 200},
         ExitCode::DiskFull},
        {"network",
         {"Downloaded 5 of 34 backup files.\n\nGet File: Network Error: Couldn't connect", false, false, 0},
         ExitCode::NetworkFailure},
        {"refused authorisation",
         {"Downloaded 1 of 34 backup files.\n\nInvalid response", false, false, 401},
         ExitCode::AuthorisationNeeded},
        {"authentication fault",
         {"Downloaded 1 of 34 backup files.\n\nIntuit Fault:AuthenticationFault, Error Code:100", false,
          false, 0},
         ExitCode::AuthorisationNeeded},
        {"other",
         {"Downloaded 7 of 34 backup files.\n\nIntuit Fault:ValidationFault", false, false, 400},
         ExitCode::Failed},
        {"verified",
         {"Downloaded 37 of 37 backup files.\nVerified: 96 records in 35 types match QuickBooks' own counts; "
          "4 attachments.",
          false, false, 200},
         ExitCode::Ok},
        {"a count disagrees",
         {"Downloaded 37 of 37 backup files.\nNot verified: Invoice: QuickBooks counts 9 records, the backup "
          "holds 8.",
          false, false, 200},
         ExitCode::BackupNotProven},
        {"stopped short and not verified",
         {"Downloaded 5 of 37 backup files.\nNot verified: the backup ended early: 5 of 37 backup files were "
          "written.\n\nIntuit Fault:ValidationFault",
          false, false, 400},
         ExitCode::Failed},
        {"attachment files missing",
         {"Downloaded 37 of 37 backup files.\nThe backup is incomplete: 2 of 5 attachment files were not "
          "saved.\n\nAttachment file not saved: a.pdf (the file host answered HTTP 404)",
          false, false, 404},
         ExitCode::Failed},
        {"stopped among the attachment files",
         {"Downloaded 37 of 37 backup files.\nThe backup is incomplete: 4 of 5 attachment files were not "
          "saved.",
          true, false, 200},
         ExitCode::Cancelled},
    };
    // Compared as integers, so a mismatch prints both numeric codes next to the case name.
    for (const auto& c : cases)
        EXPECT_EQ(ToInt(ClassifyBackup(c.facts)), ToInt(c.expected)) << c.name;
}

// Every pair of listed codes must differ, and each must appear in ExitCodeTable as two spaces, the
// number and a space.
TEST(ExitCodes, AreDistinctAndListed)
{
    const ExitCode all[] = {ExitCode::Ok,
                            ExitCode::Failed,
                            ExitCode::Usage,
                            ExitCode::WrongPassword,
                            ExitCode::PasswordFileRefused,
                            ExitCode::UnknownCompany,
                            ExitCode::AuthorisationNeeded,
                            ExitCode::NetworkFailure,
                            ExitCode::DiskFull,
                            ExitCode::CompanyNameChanged,
                            ExitCode::Cancelled};
    const std::string table = ExitCodeTable();
    for (size_t i = 0; i < std::size(all); ++i) {
        for (size_t j = i + 1; j < std::size(all); ++j)
            EXPECT_NE(ToInt(all[i]), ToInt(all[j]));
        EXPECT_NE(table.find("  " + std::to_string(ToInt(all[i])) + " "), std::string::npos) << ToInt(all[i]);
    }
}

// The worst code wins. An empty list is Ok. BackupNotProven outranks Ok but loses to
// CompanyNameChanged. Among failures the first one met wins: NetworkFailure before Failed gives
// NetworkFailure. Cancelled outranks everything shown here, even a DiskFull that came before it.
TEST(ExitCodes, TheWorstOfSeveralBackups)
{
    using E = ExitCode;
    const struct {
        std::vector<ExitCode> codes;
        ExitCode worst;
    } cases[] = {
        {{}, E::Ok},
        {{E::Ok, E::Ok}, E::Ok},
        {{E::Ok, E::BackupNotProven, E::Ok}, E::BackupNotProven},
        {{E::BackupNotProven, E::CompanyNameChanged}, E::CompanyNameChanged},
        // Of several failures the first in the access file's order.
        {{E::Ok, E::NetworkFailure, E::Failed, E::AuthorisationNeeded}, E::NetworkFailure},
        {{E::Failed, E::NetworkFailure}, E::Failed},
        {{E::DiskFull, E::Cancelled, E::Ok}, E::Cancelled},
        {{E::Cancelled, E::BackupNotProven}, E::Cancelled},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorstExitCode(c.codes), c.worst) << ToInt(c.worst);
    }
    // Ok has an empty reason, while other codes carry a short phrase.
    EXPECT_EQ(ExitCodeReason(E::Ok), "");
    EXPECT_EQ(ExitCodeReason(E::CompanyNameChanged), "company name changed");
}

// A path that cannot be examined is reported as not almost full, so an unknown size never counts
// as full. With a minimum of 1, /tmp is expected to have room. With the largest unsigned 64-bit
// value, no file system can report that much free space, so the result is true.
TEST(ExitCodes, AlmostFullTellsAnEmptyFileSystemFromAnUnknownOne)
{
    EXPECT_FALSE(IsAlmostFull("/no/such/folder"));
    EXPECT_FALSE(IsAlmostFull("/tmp", 1));
    EXPECT_TRUE(IsAlmostFull("/tmp", ~0ULL));
}

} // namespace
} // namespace tk::cli
