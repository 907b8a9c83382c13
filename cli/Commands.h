#pragma once
// The commands of tallykeep-cli that talk to QuickBooks (list and verify are in VerifyCommands.h).
// Each runs inside an initialised wx console application (vendor and application names set, so
// the per-user folders are the desktop application's) and
// returns the process exit code (ExitCodes.h). Messages for the user go to standard output, errors
// to standard error; both are also written to the application log where the core logs them.

#include "cli/CliOptions.h"
#include "cli/ExitCodes.h"

#include <cstdio>
#include <functional>

#include <wx/string.h>

class QBOnline;

namespace tk::cli {

/// Lists the stored company names, one a line, in the access file's order. Needs no password:
/// the names are kept in clear.
ExitCode RunCompanies(const CliOptions& options);

/// Asks for the access-file password (or a new one when there is no access file yet), then
/// authorises a new company: prints the address to open, reads the company id and the code, and
/// stores the company's tokens.
ExitCode RunAuthorise(const CliOptions& options);
/// `password store`: asks for the access-file password (or reads --password-file), checks that it
/// opens the access file and keeps it in the desktop keyring; `password forget` removes it. Ok,
/// UnknownCompany without an access file, WrongPassword, PasswordFileRefused, Failed when the
/// keyring cannot be reached or refuses.
ExitCode RunPassword(const CliOptions& options);

/// Connects to the stored company named by --company without asking anything but the password,
/// and runs one backup in the chosen form into the output folder's company folder. With --all,
/// RunBackupAll.
ExitCode RunBackup(const CliOptions& options);

/// backup --all: asks for the password (or reads it) once, then backs up every company of the
/// access file as RunBackup would, --jobs at a time, each on its own thread and connection; one
/// company's failure does not stop the others. Standard error gets "<company>: started" and
/// "<company>: <result>, exit code N" lines (with several jobs, each company's messages as one
/// block of "<company>: " lines when it ends, and no per-file progress); standard output a table
/// of the companies in the access file's order, or with --json one document
/// {"exitCode":N,"ok":bool,"companies":[the summary of backup --json of each]}. Returns
/// WorstExitCode of the companies', or what kept every backup from starting (no access file, a
/// wrong password, ...).
ExitCode RunBackupAll(const CliOptions& options);

/// Whether standard output carries nothing but a JSON summary (backup --json); set before the
/// command runs.
bool& JsonOutput();
/// Where progress lines and messages go: standard error while standard output is the summary's.
std::FILE* MessageStream();

/// Asks for the password (or reads the password file), connects to the stored company named by
/// --company without asking anything else, and runs `run` with the connection, which is closed
/// afterwards. Returns run's code, or the code of what kept the connection from being made (a
/// wrong password, an unknown company, an expired authorisation, a network failure, Ctrl-C).
/// `work` names what was to be done in messages ("backup", "restore").
ExitCode ConnectStoredCompany(const CliOptions& options, const char* work,
                              const std::function<ExitCode(QBOnline& connection)>& run);

/// Prints the full path of the help book the desktop application would load when installed beside
/// this program (tk::FindHelpBook of this program's folder); Failed, with a message, when there is
/// none. Touches no per-user file.
ExitCode RunHelpBookPath();

/// The folder the desktop application writes backups into: its preference when that folder exists,
/// else Tallykeep in the documents folder.
wxString DefaultOutputFolder();

} // namespace tk::cli
