#pragma once
// tallykeep-cli prune: deletes the backups of one company that a daily/weekly/monthly rule does
// not keep. The plan and the deletion are the core's (retention/Retention.h); this is its table on
// the terminal.

#include "cli/CliOptions.h"
#include "cli/ExitCodes.h"

namespace tk::cli {

/// Prints every backup of the company folder with KEEP (and why) or DELETE, then deletes those
/// marked DELETE (not with --dry-run) and prints the bytes freed. Ok when done (also when there
/// was nothing to delete); UnknownCompany when the company has no backup folder; Failed when a
/// backup could not be deleted whole, or the company's backups lie in the output folder itself
/// beside other companies' backups; Cancelled when Ctrl-C stopped it between two backups.
ExitCode RunPrune(const CliOptions& options);

} // namespace tk::cli
