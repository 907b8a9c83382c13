#pragma once
// Nightly backups run by the user's systemd (or cron): this folder owns the schedule of a company
// (its systemd user service and timer, written, enabled, read back and removed), the crontab line
// offered where no user systemd runs, the record of the last scheduled run that the desktop shows,
// and the desktop notification of a failed run. Both front ends call it; it has no GUI dependency.
//
// A company's schedule is the pair ~/.config/systemd/user/tallykeep-backup@<instance>.service and
// .timer, where <instance> is the company name escaped as systemd-escape does (see Instance). They are whole
// instance files, so they take the place of the packaged template's instance of the same name. The
// service's own [X-Tallykeep] section (ignored by systemd) holds the settings the dialog shows
// again; it is the only record of the schedule.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::schedule {

struct Nightly {
    std::string company;         ///< as stored in the access file (UTF-8)
    std::string format = "json"; ///< "xml", "json" or "csv"
    bool raw = false;            ///< XML or JSON kept as received
    int hour = 2, minute = 30;   ///< local time of day
    bool changesOnly = true;     ///< --incremental: a full backup only when the changes are not kept
    /// Prune after each successful backup: keep the newest complete backup of each of the last
    /// `keepDaily` days, `keepWeekly` weeks, `keepMonthly` months. All 0: never prune.
    int keepDaily = 7, keepWeekly = 5, keepMonthly = 12;
    std::string outputDir; ///< empty: the desktop application's output folder
    bool attachments = true;
};

/// Why a schedule cannot be written as it is, or empty.
std::string Problem(const Nightly& n);

/// The company name escaped for a unit instance, as `systemd-escape` does it: "/" becomes "-",
/// ASCII letters, digits, ":", "_" and "." (not leading) stay, every other byte is "\xNN".
std::string EscapeInstance(std::string_view name);
/// The company's instance name: EscapeInstance(company), or, when that is too long for a unit or
/// file name (non-Latin names grow twelvefold), its first part and a hash of the whole name.
std::string Instance(const std::string& company);
/// "tallykeep-backup@<Instance(company)>" (add ".service" or ".timer").
std::string UnitBase(const std::string& company);

struct Units {
    std::string serviceName, service; ///< file name and text
    std::string timerName, timer;
};
/// The service and timer of a schedule; `cli` is the absolute path of tallykeep-cli.
Units MakeUnits(const Nightly& n, const std::string& cli);
/// The settings a service written by MakeUnits holds, or nothing when the text is not one.
std::optional<Nightly> ReadService(std::string_view text);

/// One line for `crontab -e` doing what the units do, for systems without a user systemd. The
/// desktop keyring is reached over `busAddress` (the session bus of the user's desktop login).
std::string CrontabLine(const Nightly& n, const std::string& cli, const std::string& busAddress);

/// ~/.config/systemd/user, or $XDG_CONFIG_HOME/systemd/user.
std::string UnitFolder();

/// A program run: its exit status (-1 when it could not start) and what it printed.
struct RunResult {
    int status = -1;
    std::string out, err;
};
/// Runs `argv` (the program looked up on PATH) and waits for it.
RunResult Run(const std::vector<std::string>& argv);

/// Whether a user systemd instance answers `systemctl --user`.
bool UserSystemdRuns();

struct Outcome {
    enum Kind { Enabled, CrontabNeeded, Removed, Failed } kind = Failed;
    std::string message;     ///< for the user
    std::string crontabLine; ///< CrontabNeeded
};

/// Writes the units and enables the timer when a user systemd runs; otherwise writes nothing and
/// returns the crontab line to add. `cli`: absolute path of tallykeep-cli.
Outcome Install(const Nightly& n, const std::string& cli);
/// Stops and disables the company's timer and deletes its units (Removed), or says there was none.
Outcome Remove(const std::string& company);
/// The schedules whose units are in UnitFolder(), in the order of their company names.
std::vector<Nightly> Installed();

/// tallykeep-cli beside the program in `programDir`, or in the build tree's cli folder beside
/// it, or on PATH; empty when there is none.
std::string FindCli(const std::string& programDir);

// ---- the last scheduled run ------------------------------------------------------------------

struct LastRun {
    std::string company;
    bool ok = false;       ///< the backup ended with exit code 0
    bool verified = false; ///< its manifest's verdict says verified
    int exitCode = -1;
    std::string summary; ///< the result's first line, or why it did not run
    std::string verdict; ///< the manifest's verdict line
    std::time_t finished = 0;
};

/// UserDataDir()/Scheduled: one file a company, written by `backup --scheduled`.
std::string LastRunFolder();
/// Stores the backup's JSON summary (as `backup --json` prints it) with the time it finished as
/// the company's last scheduled run. False with `error` when it cannot be written.
bool RecordRun(const std::string& summaryJson, std::time_t finished, std::string& error);
/// Reads a record; nothing when the text is not one.
std::optional<LastRun> ReadRun(std::string_view text);
/// The newest record of any company, or nothing.
std::optional<LastRun> NewestRun();
/// "Nightly backup <local date and time>, <company>: <verdict>" (verified, complete, not
/// verified, or FAILED with the exit code and why), short enough for a status bar field.
std::string Describe(const LastRun& run);

/// Shows a desktop notification that the run failed. False with `error` when there is no
/// notification service to show it (no desktop session).
bool NotifyFailure(const LastRun& run, std::string& error);

} // namespace tk::schedule
