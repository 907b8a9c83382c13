/*
 * Turns the end of a run into the process exit code. ParseBackupSummary splits the worker's result
 * text into its summary paragraph and its message lines. ClassifyBackup reads that summary
 * together with the interrupt, disk-space and HTTP facts that IsAlmostFull and the caller gather.
 * WorstExitCode folds the codes of several backups into one, and ExitCodeTable and ExitCodeReason
 * give the text shown for the codes.
 */
#include "cli/ExitCodes.h"

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

#include <wx/tokenzr.h>

namespace tk::cli {

std::string ExitCodeTable()
{
    return "  0    every expected file was written (backup), or the command succeeded\n"
           "  1    the backup stopped short for another reason, or is incomplete (attachment\n"
           "       files not saved); see the messages; prune: a backup could not be deleted\n"
           "       whole (the next prune finishes it)\n"
           "  2    wrong command line, or no terminal to ask for the password\n"
           "  3    wrong access-file password\n"
           "  4    password file refused (missing, empty, or readable by group or others), or no\n"
           "       password in the desktop keyring, or the keyring cannot be reached\n"
           "  5    unknown company (not stored in the access file)\n"
           "  6    authorisation expired or refused: run 'tallykeep-cli authorise'\n"
           "  7    network failure\n"
           "  8    disk full\n"
           "  9    QuickBooks reports a new company name (see --accept-new-name)\n"
           "  10   verify: a backup file is damaged or missing, or its manifest cannot be trusted;\n"
           "       rebuild: a backup of the chain is missing, damaged, incomplete or of another form\n"
           "  11   verify: the files are whole, but the backup is incomplete or has no manifest;\n"
           "       backup: every file was written, but a count or a report check disagrees\n"
           "  130  cancelled (Ctrl-C)\n";
}

std::string ExitCodeReason(ExitCode code)
{
    // The switch has no default, so the compiler can warn when a new enumerator is left out. Any
    // value outside the enumeration falls through to the empty string below.
    switch (code) {
    case ExitCode::Ok:
        return "";
    case ExitCode::Failed:
        return "failed, see the messages";
    case ExitCode::Usage:
        return "wrong command line";
    case ExitCode::WrongPassword:
        return "wrong password";
    case ExitCode::PasswordFileRefused:
        return "password refused";
    case ExitCode::UnknownCompany:
        return "unknown company";
    case ExitCode::AuthorisationNeeded:
        return "authorisation needed";
    case ExitCode::NetworkFailure:
        return "network failure";
    case ExitCode::DiskFull:
        return "disk full";
    case ExitCode::CompanyNameChanged:
        return "company name changed";
    case ExitCode::BackupDamaged:
        return "backup damaged";
    case ExitCode::BackupNotProven:
        return "a check disagrees";
    case ExitCode::Cancelled:
        return "cancelled";
    }
    return "";
}

ExitCode WorstExitCode(const std::vector<ExitCode>& codes)
{
    // 0: whole, 1: files all there but a check disagrees, 2: a failure, 3: stopped by Ctrl-C.
    auto weight = [](ExitCode c) {
        // A strict "greater than" keeps the first code of the highest weight. For example,
        // {BackupNotProven, NetworkFailure, DiskFull} yields NetworkFailure, because DiskFull only
        // ties it at weight 2.
        return c == ExitCode::Ok ? 0 : c == ExitCode::BackupNotProven ? 1 : c == ExitCode::Cancelled ? 3 : 2;
    };
    ExitCode worst = ExitCode::Ok;
    for (const ExitCode c : codes)
        if (weight(c) > weight(worst))
            worst = c;
    return worst;
}

BackupSummary ParseBackupSummary(const wxString& resultText)
{
    BackupSummary summary;
    // Only the text before the first blank line is the summary; everything after it is messages.
    const int blank = resultText.Find("\n\n");
    const wxString paragraph =
        blank == wxNOT_FOUND ? resultText : resultText.Left(static_cast<size_t>(blank));
    const wxString head = paragraph.BeforeFirst('\n');
    int written = 0, expected = 0;
    char tail = 0;
    // %c catches anything after the full stop, which would mean the line is not the summary.
    const int got = std::sscanf(head.utf8_string().c_str(), "Downloaded %d of %d backup files.%c", &written,
                                &expected, &tail);
    if (got == 2 && head.EndsWith(".")) {
        summary.parsed = true;
        summary.written = written;
        summary.expected = expected;
        wxString rest = paragraph.AfterFirst('\n');
        if (rest.StartsWith("The backup is incomplete")) {
            summary.incomplete = true;
            summary.incompleteLine = rest.BeforeFirst('\n');
            rest = rest.AfterFirst('\n');
        }
        if (rest.StartsWith("Verified: ") || rest.StartsWith("Not verified: ")) {
            summary.verdictLine = rest.BeforeFirst('\n');
            summary.notVerified = rest.StartsWith("Not verified: ");
            rest = rest.AfterFirst('\n');
        }
        // Any line left over after the optional incomplete and verdict lines means the paragraph
        // has some other form.
        if (!rest.empty())
            summary.parsed = false; // not the worker's summary after all
    }
    if (blank != wxNOT_FOUND) {
        // wxTOKEN_STRTOK skips empty tokens, so "\r\n" line ends and blank lines add no empty
        // messages.
        wxStringTokenizer lines(resultText.Mid(static_cast<size_t>(blank) + 2), "\r\n", wxTOKEN_STRTOK);
        while (lines.HasMoreTokens())
            summary.messages.Add(lines.GetNextToken());
    }
    return summary;
}

namespace {
bool AnyMessageContains(const BackupSummary& summary, std::initializer_list<wxString> needles)
{
    // An empty needle is skipped because Contains("") matches every message. Without this, an
    // empty strerror text would turn every failure into DiskFull.
    for (const auto& message : summary.messages)
        for (const auto& needle : needles)
            if (!needle.empty() && message.Contains(needle))
                return true;
    return false;
}
} // namespace

ExitCode ClassifyBackup(const BackupFacts& facts)
{
    const BackupSummary summary = ParseBackupSummary(facts.resultText);
    // A backup that wrote everything counts as done even if Ctrl-C came in late, so the success
    // test runs before the interrupted test. expected > 0 keeps "Downloaded 0 of 0" from counting
    // as success.
    if (summary.parsed && summary.expected > 0 && summary.written == summary.expected && !summary.incomplete)
        return summary.notVerified ? ExitCode::BackupNotProven : ExitCode::Ok;
    if (facts.interrupted)
        return ExitCode::Cancelled;
    // wx reports a failed write with the system's own text for errno, so compare with that.
    if (facts.lowDiskSpace ||
        AnyMessageContains(summary, {wxString(std::strerror(ENOSPC)), wxString(std::strerror(EDQUOT))}))
        return ExitCode::DiskFull;
    if (AnyMessageContains(summary, {"Network Error"}))
        return ExitCode::NetworkFailure;
    // Disk, network and authorisation are tested in that order, so a run whose messages show both
    // a full disk and a network error is reported as DiskFull.
    if (facts.lastHttpStatus == 401 || AnyMessageContains(summary, {"AuthenticationFault"}))
        return ExitCode::AuthorisationNeeded;
    return ExitCode::Failed;
}

bool IsAlmostFull(const wxString& path, unsigned long long minimumFree)
{
    struct statvfs fs {};
    // When the size cannot be read, the answer is false, so an unreadable path never makes
    // ClassifyBackup report DiskFull.
    if (path.empty() || ::statvfs(path.utf8_string().c_str(), &fs) != 0)
        return false;
    // f_bavail counts the blocks open to unprivileged users, and f_frsize is their size in bytes.
    // For example, 100 blocks × 4096 = 409600 bytes, which is not below the default 262144, so the
    // result is false.
    const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    return available < minimumFree;
}

} // namespace tk::cli
