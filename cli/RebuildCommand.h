#pragma once
// tallykeep-cli rebuild: a full backup as of a change backup, made from the backups of its chain.
// It only reads the company's backups and needs no password and no connection. The work is the
// core's (rebuild/Rebuild.h); this is its report on the terminal.

#include "cli/CliOptions.h"
#include "cli/ExitCodes.h"

namespace tk::cli {

/// Rebuilds the backup --at of --company (in the output folder, or --output) into --into, by
/// default "<output folder>/<company> (rebuilt <stamp>)". Usage when --at is not a backup time
/// stamp. Prints the chain applied, what was written and the verdict of verifying it. Ok when the rebuilt
/// backup is verified whole and complete; UnknownCompany when the company has no backup folder; BackupDamaged
/// when a backup of the chain is missing, damaged, incomplete or lacks the form asked for (nothing is
/// written); Failed for everything else (an unreadable answer, a folder that is not empty, a rebuilt backup
/// that is not complete, for example because an attachment file is in no backup of the chain).
ExitCode RunRebuild(const CliOptions& options);

} // namespace tk::cli
