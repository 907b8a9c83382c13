#pragma once
// The command line of tallykeep-cli.
//
//   tallykeep-cli companies
//   tallykeep-cli authorise [--password-file FILE]
//   tallykeep-cli backup --company NAME --format xml|json|csv [--raw] [--output DIR]
//                        [--password-file FILE] [--accept-new-name] [--no-attachments] [--incremental]
//   tallykeep-cli backup --all [--jobs N] --format ... (the same options as with --company)
//   tallykeep-cli list [--company NAME] [--output DIR]
//   tallykeep-cli verify [--company NAME] [--backup STAMP | --all] [--output DIR]
//   tallykeep-cli prune --company NAME [--keep-daily N] [--keep-weekly N] [--keep-monthly N]
//                       [--dry-run] [--output DIR]          (at least one --keep-* option)
//   tallykeep-cli rebuild --company NAME --at STAMP --format xml|json|csv [--output DIR] [--into DIR]
//   tallykeep-cli restore --company NAME --from STAMP [--type T [--id ID ...]] [--dry-run] [--yes]
//                         [--output DIR] [--password-file FILE]
//   tallykeep-cli password store [--password-file FILE] | password forget
//   tallykeep-cli --help | --version | --help-book-path
//
// Options take their value as the next argument or after "=" (--format=json). There is no option
// that carries the password itself: it comes from a prompt or from a password file only.

#include <string>
#include <vector>

namespace tk::cli {

enum class Command {
    None,
    Help,
    Version,
    HelpBookPath,
    Companies,
    Authorise,
    Backup,
    List,
    Verify,
    Prune,
    Rebuild,
    Restore,
    Password
};
enum class Format { None, Xml, Json, Csv };

/// The most companies `backup --all --jobs N` backs up at once.
inline constexpr int kMaxJobs = 16;

struct CliOptions {
    Command command = Command::None;
    std::string
        company; ///< backup, list, verify, prune, rebuild: the company name (trimmed of surrounding blanks)
    Format format = Format::None; ///< backup, rebuild
    bool raw = false;             ///< backup: raw rather than structured XML or JSON
    std::string outputDir; ///< backup, list, verify, prune, rebuild: base output folder; empty: the desktop
                           ///< application's
    std::string
        passwordFile; ///< authorise, backup, restore, password store: read the password from this file
    /// authorise, backup, restore: take the password from the desktop keyring
    bool passwordFromKeyring = false;
    /// password: "store" or "forget"
    std::string passwordAction;
    bool acceptNewName = false; ///< backup: accept a company name changed in QuickBooks
    bool noAttachments = false; ///< backup: do not download the files of attachments
    bool incremental = false;   ///< backup: changes only, when a backup to build on is there
    /// backup: print one JSON summary on standard output; everything else goes to standard error
    bool json = false;
    /// backup: a run of the nightly schedule: its summary is kept for the desktop application's
    /// status bar, and a failure is also shown as a desktop notification
    bool scheduled = false;
    std::string backupStamp; ///< verify: the backup to check (its time stamp); empty: the newest
    bool allBackups = false; ///< verify: every backup
    /// backup --all: every company stored in the access file (instead of --company)
    bool allCompanies = false;
    int jobs = 1; ///< backup --all: companies backed up at once (--jobs, 1 to kMaxJobs)
    /// prune: how many days, ISO weeks and months keep their newest complete backup; -1 when the
    /// option was not given (which keeps none by that period).
    int keepDaily = -1;
    int keepWeekly = -1;
    int keepMonthly = -1;
    bool dryRun = false; ///< prune, restore: show the plan, change nothing
    std::string atStamp; ///< rebuild: the backup (time stamp) to rebuild as of
    /// rebuild: the folder that receives the rebuilt backup; empty: "<output folder>/<company>
    /// (rebuilt <stamp>)"
    std::string intoDir;
    std::string fromStamp;          ///< restore: the backup (time stamp) to restore from
    std::vector<std::string> types; ///< restore: the types to restore (--type, repeatable); empty: all
    std::vector<std::string> ids;   ///< restore: the backup Ids to restore (--id, repeatable; one --type)
    bool yes = false;               ///< restore: do not ask before writing
};

/// Parses the arguments after the program name. Returns false with a one-line `error` (without the
/// program name) when they are wrong; --help, then --version, then --help-book-path win over
/// everything else.
bool ParseCommandLine(const std::vector<std::string>& args, CliOptions& options, std::string& error);

/// The text of --help.
std::string UsageText();
/// The text of --version: product, version and maker.
std::string VersionText();

} // namespace tk::cli
