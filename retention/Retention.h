#pragma once
// Retention: which backups of a company folder to keep under a daily/weekly/monthly rule, and
// deleting the others in an order that a kill at any moment cannot turn into a damaged backup.
//
// This folder owns the plan (PlanPrune), the deletion (Prune) and the pruning markers it leaves
// while deleting (see verify/BackupNames.h). It reads backups through verify/Verify.h and has no
// GUI dependency.
//
// Deleting one backup, in this order:
//   1. its manifest is renamed (atomically) to the pruning marker: from then on the backup is no
//      longer a finished backup, and FindBackups no longer lists it;
//   2. its files and its attachments folder are deleted;
//   3. the marker is deleted last.
// A prune killed in step 2 leaves a marker; the next prune finishes that backup first. Nothing a
// kept backup needs is ever touched.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "verify/Verify.h"

namespace tk::retention {

/// Keep the newest complete backup of each of the last `daily` days that have one, of each of
/// the last `weekly` ISO weeks that have one, of each of the last `monthly` months that have one.
/// Each count is taken on its own: one backup may be kept by several of them. 0 keeps none by
/// that period.
struct KeepRule {
    int daily = 0;
    int weekly = 0;
    int monthly = 0;
};

struct PlanEntry {
    std::string stamp;
    std::string kind;    ///< as BackupInfo::Kind: "full", "changes of <stamp>", "-"
    std::string verdict; ///< as BackupInfo::Verdict, or "being deleted" for a leftover
    bool keep = true;
    /// Why: for a kept backup the rules that keep it ("newest complete, daily, weekly"), "base of
    /// <stamp>", or why it is left alone; for a deleted one "not kept by the rule", "incomplete",
    /// "changes of a missing or incomplete backup" or "left half-deleted by an earlier prune".
    std::string reason;
    std::uint64_t bytes = 0;
    /// The manifest to rename to its marker; for a leftover, the marker itself.
    std::string manifestName;
    bool leftover = false; ///< a backup an earlier prune began to delete
};

struct PrunePlan {
    std::vector<PlanEntry> entries; ///< newest first, leftovers among them by their stamps
    std::uint64_t BytesToFree() const;
    std::size_t ToDelete() const;
};

/// The plan for `backups` (as FindBackups gives them, newest first) under `rule`. A backup counts
/// as complete when its manifest says so and, for a change backup, its base is here and counts as
/// complete too. `now` is the current local time as a backup time stamp; a backup dated later (a
/// clock set back) is never deleted. Never deleted either: the newest complete backup; any backup
/// a kept backup builds on, through its base and its base's base; a backup without a manifest or
/// with one that cannot be read; a backup newer than the newest complete one. Other backups older
/// than the newest complete one that no period keeps are deleted. Without any complete backup
/// nothing is deleted.
PrunePlan PlanPrune(const std::vector<verify::BackupInfo>& backups, const KeepRule& rule,
                    const std::string& now);

/// The backups of `companyFolder` that an earlier prune left half-deleted (a marker remains):
/// one entry each, to delete, with the bytes of what is left of it.
std::vector<PlanEntry> FindLeftovers(const std::string& companyFolder);

/// FindBackups, PlanPrune and FindLeftovers together: the whole plan for a company folder.
PrunePlan PlanFolder(const std::string& companyFolder, const KeepRule& rule, const std::string& now);

struct PruneResult {
    std::size_t deleted = 0;           ///< backups deleted whole (leftovers included)
    std::uint64_t bytesFreed = 0;      ///< bytes of the files deleted
    std::vector<std::string> problems; ///< one sentence for the user per backup not deleted whole
    bool stopped = false;              ///< the progress callback asked to stop
    bool Ok() const { return problems.empty() && !stopped; }
};

/// Called before each backup is deleted; returning false stops there, between two backups.
using PruneProgress = std::function<bool(const PlanEntry& entry)>;

/// Deletes the backups the plan marks for deletion, oldest first, in the order described above.
/// Deletes only plain files whose names carry the backup's stamp in the patterns of
/// verify/BackupNames.h, and the files of its attachments folder; never follows a symbolic link
/// and never leaves `companyFolder`. A backup whose manifest is no longer there is skipped (and
/// named in the problems); one whose files cannot all be deleted keeps its marker, so a later
/// prune tries again.
PruneResult Prune(const std::string& companyFolder, const PrunePlan& plan,
                  const PruneProgress& progress = {});

/// The day ("2026-12-15"), ISO week ("2026-W51") and month ("2026-12") of a backup time stamp.
std::string DayOf(const std::string& stamp);
std::string IsoWeekOf(const std::string& stamp);
std::string MonthOf(const std::string& stamp);

} // namespace tk::retention
