#pragma once
// tallykeep-cli list and verify: the backups kept in the output folder and whether they are whole.
// Both only read files; they need no password and no connection. The work is the core's
// (verify/Verify.h); this is its table on the terminal.

#include "cli/CliOptions.h"
#include "cli/ExitCodes.h"

namespace tk::cli {

/// The backups of one company (--company) or of every company folder in the output folder,
/// newest first: time stamp, form, types, records, attachments, size, verdict, kind ("full" or
/// "changes of <stamp>").
ExitCode RunList(const CliOptions& options);

/// Verifies the newest backup (or --backup STAMP, or --all) of one company or of every company
/// folder: prints each problem found, then one verdict line per backup. Ok when every backup
/// checked is whole and complete; BackupDamaged when a file is damaged or missing or the manifest
/// cannot be trusted; BackupNotProven when the files are whole but the backup recorded itself as
/// incomplete, or has no manifest to check it against.
ExitCode RunVerify(const CliOptions& options);

} // namespace tk::cli
