/*
 * Runs the prune command for one company's backup folder. It first checks the folder: it must be a
 * company folder separate from the output folder, and it must exist. It then builds a retention
 * plan from the keep counts and the current time stamp, and prints the plan as a table. After that
 * it stops for an empty plan, for nothing to delete, or for a dry run, and otherwise deletes
 * through retention::Prune while Ctrl-C has not been pressed. The exit code comes from the
 * outcome: Cancelled when stopped, Failed when problems were reported, otherwise Ok.
 */
#include "cli/PruneCommand.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <wx/datetime.h>
#include <wx/filename.h>

#include "backup/BackupFiles.h"
#include "cli/Commands.h"
#include "cli/Terminal.h"
#include "retention/Retention.h"
#include "verify/ManifestWriter.h"

namespace fs = std::filesystem;

namespace tk::cli {
namespace {

std::string Freed(std::uint64_t bytes)
{
    // Shows the amount both in readable units and as the exact grouped byte count.
    return verify::HumanSize(bytes) + " (" + verify::GroupedNumber(static_cast<std::int64_t>(bytes)) +
           " bytes)";
}

std::string Backups(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " backup" : " backups");
}

} // namespace

ExitCode RunPrune(const CliOptions& options)
{
    const wxString base =
        options.outputDir.empty() ? DefaultOutputFolder() : wxString::FromUTF8(options.outputDir);
    const wxString folder = CompanyBackupFolder(base, wxString::FromUTF8(options.company));
    const std::string path = folder.utf8_string();
    // Refusing here avoids deleting another company's backup files that share a time stamp in the
    // same folder.
    if (wxFileName::DirName(folder).SameAs(wxFileName::DirName(base))) {
        // Such a folder may hold the backups of several companies under one time stamp.
        std::fprintf(stderr,
                     "tallykeep-cli: the backups of '%s' are kept in the output folder itself (%s), beside "
                     "other companies' backups; prune works only on a company's own folder\n",
                     options.company.c_str(), path.c_str());
        return ExitCode::Failed;
    }
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        std::fprintf(stderr, "tallykeep-cli: there is no backup folder for '%s' (%s)\n",
                     options.company.c_str(), path.c_str());
        return ExitCode::UnknownCompany;
    }

    retention::KeepRule rule;
    // Negative keep counts are treated as 0.
    rule.daily = std::max(options.keepDaily, 0);
    rule.weekly = std::max(options.keepWeekly, 0);
    rule.monthly = std::max(options.keepMonthly, 0);
    // The plan compares each backup's stamp with this one, in the same stamp form the backups are
    // named with.
    const std::string now = BackupTimeStamp(wxDateTime::Now()).utf8_string();
    const retention::PrunePlan plan = retention::PlanFolder(path, rule, now);

    std::printf("%s (%s)\n", options.company.c_str(), path.c_str());
    if (plan.entries.empty()) {
        std::printf("No backups found.\n");
        return ExitCode::Ok;
    }
    std::printf("%-19s %-28s  %-16s %10s  %s\n", "Time stamp", "Kind", "Verdict", "Size", "Action");
    for (const retention::PlanEntry& e : plan.entries) {
        std::printf("%-19s %-28s  %-16s %10s  %s (%s)\n", e.stamp.c_str(), e.kind.c_str(), e.verdict.c_str(),
                    verify::HumanSize(e.bytes).c_str(), e.keep ? "KEEP" : "DELETE", e.reason.c_str());
    }
    std::printf("\n");
    const std::size_t toDelete = plan.ToDelete();
    if (toDelete == 0) {
        std::printf("Nothing to delete.\n");
        return ExitCode::Ok;
    }
    if (options.dryRun) {
        std::printf("Dry run: nothing was deleted. %s would be deleted, freeing %s.\n",
                    Backups(toDelete).c_str(), Freed(plan.BytesToFree()).c_str());
        return ExitCode::Ok;
    }
    // Flushing puts the table on screen before any problems that Prune reports on stderr.
    std::fflush(stdout);
    // Ctrl-C stops between two backups; a second one ends the program at once, which leaves at
    // most one backup half-deleted for the next prune to finish.
    const retention::PruneResult result =
        retention::Prune(path, plan, [](const retention::PlanEntry&) { return !Interrupted(); });
    for (const std::string& problem : result.problems)
        std::fprintf(stderr, "tallykeep-cli: %s\n", problem.c_str());
    if (result.stopped)
        std::fprintf(stderr, "tallykeep-cli: stopped by Ctrl-C\n");
    // The count is compared with the plan, so a partial run says how many of the planned backups
    // went.
    if (result.deleted == toDelete)
        std::printf("Deleted %s, freed %s.\n", Backups(toDelete).c_str(), Freed(result.bytesFreed).c_str());
    else
        std::printf("Deleted %zu of %s, freed %s.\n", result.deleted, Backups(toDelete).c_str(),
                    Freed(result.bytesFreed).c_str());
    // Cancelled takes precedence over any problems, because the folder is left for a later prune
    // to finish.
    if (result.stopped)
        return ExitCode::Cancelled;
    return result.Ok() ? ExitCode::Ok : ExitCode::Failed;
}

} // namespace tk::cli
