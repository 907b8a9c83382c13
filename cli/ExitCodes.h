#pragma once
// Exit codes of tallykeep-cli and how the end of a backup maps onto them.
//
// Every way a run can end has its own code, so a scheduler or a script can tell a wrong password
// from an expired authorisation, a network failure or a full disk without reading the messages.

#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

namespace tk::cli {

enum class ExitCode : int {
    Ok = 0,            ///< the command did all it was asked to; a backup wrote every expected file
    Failed = 1,        ///< any other failure (a backup that stopped short, or lacks attachment files)
    Usage = 2,         ///< the command line is wrong, or no password can be asked for
    WrongPassword = 3, ///< the access-file password is wrong
    /// the password file is missing, unreadable, empty or open to others; or the desktop keyring
    /// holds no password or cannot be reached
    PasswordFileRefused = 4,
    UnknownCompany = 5,      ///< no stored company of that name (or no access file yet)
    AuthorisationNeeded = 6, ///< the stored authorisation has expired or was refused: run `authorise`
    NetworkFailure = 7,      ///< the services could not be reached or the transfer broke off
    DiskFull = 8,            ///< the backup stopped because the disk (or quota) is full
    CompanyNameChanged = 9,  ///< QuickBooks reports another company name, and it was not accepted
    BackupDamaged = 10,      ///< verify: a file is damaged or missing, or the manifest cannot be trusted
    BackupNotProven = 11, ///< verify: the files are whole, but the backup is incomplete or has no manifest;
                          ///< backup: every file written, but a count or a report check disagrees
    Cancelled = 130,      ///< stopped by Ctrl-C (SIGINT) or by cancelling a question
};

inline int ToInt(ExitCode code)
{
    return static_cast<int>(code);
}

/// The table of exit codes as shown by --help: one line per code.
std::string ExitCodeTable();

/// A few words on what a code means, for a table ("company name changed"); empty for Ok.
std::string ExitCodeReason(ExitCode code);

/// The exit code of a run of several backups (backup --all): Ok when every code is Ok (or there
/// are none); else Cancelled when any is; else the first code (in the given order) that is a
/// failure, i.e. neither Ok nor BackupNotProven; else BackupNotProven. A failed backup outweighs
/// one whose files are all there, and a run stopped by Ctrl-C outweighs both.
ExitCode WorstExitCode(const std::vector<ExitCode>& codes);

/// The worker's result text: "Downloaded N of M backup files.", optionally followed by the line
/// "The backup is incomplete: ..." (attachment files not saved), then optionally by a blank line
/// and the messages reported during the backup, one a line.
struct BackupSummary {
    bool parsed = false; ///< the first line had the expected form
    int written = 0;
    int expected = 0;
    bool incomplete = false; ///< the worker said the backup is incomplete although files may all be there
    wxString incompleteLine; ///< that line
    /// The manifest's verdict, "Verified: ..." or "Not verified: ..." (empty for a backup without one).
    wxString verdictLine;
    bool notVerified = false; ///< the verdict line says "Not verified"
    wxArrayString messages;   ///< the non-empty lines after the blank line
};
BackupSummary ParseBackupSummary(const wxString& resultText);

/// What is known when a backup has ended.
struct BackupFacts {
    wxString resultText;       ///< the worker's final text
    bool interrupted = false;  ///< Ctrl-C was pressed while it ran
    bool lowDiskSpace = false; ///< the output or data folder's file system has (almost) no room left
    int lastHttpStatus = 0;    ///< status of the last API answer (0 when none)
};

/// Ok only when the summary parsed, every expected file was written (and at least one was
/// expected) and the worker did not call the backup incomplete (attachment files missing); BackupNotProven
/// when all that holds but the verdict line says "Not verified" (a count or a report check disagrees).
/// Otherwise, in this order: Cancelled when interrupted; DiskFull when a message says the device or the quota
/// is full, or the disk is almost full; NetworkFailure when a message tells of a network error;
/// AuthorisationNeeded when the service refused the authorisation (HTTP 401 or an authentication fault);
/// Failed for everything else.
ExitCode ClassifyBackup(const BackupFacts& facts);

/// True when the file system holding `path` has less than `minimumFree` bytes available to the
/// user. False when that cannot be determined.
bool IsAlmostFull(const wxString& path, unsigned long long minimumFree = 256 * 1024);

} // namespace tk::cli
