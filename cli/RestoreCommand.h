#pragma once
// tallykeep-cli restore: records of a JSON backup put back into the company. The work is the
// core's (restore/Restore.h); this is its plan, its question and its report on the terminal.

#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ExitCodes.h"
#include "restore/Restore.h"

namespace tk::cli {

/// Connects to --company, makes the plan of restoring the backup --from (of the company's folder in
/// the output folder, or --output) and prints it as a table. With --dry-run that is all. Otherwise
/// asks "Restore N records into <company>? [y/N]" (--yes: does not ask; no terminal and no --yes:
/// Usage), writes and prints the result of every record. Ok when everything planned was done (or
/// nothing differs); Failed when something failed, was skipped or cannot be restored, or the
/// backup cannot be used; Cancelled after Ctrl-C or a "no"; the connection's own codes otherwise.
ExitCode RunRestore(const CliOptions& options);

/// The plan as a table: Type, Id, Name or number, Action, Why; one line a record.
std::string PlanTable(const restore::Plan& plan);
/// The result as a table: Type, Id, Name or number, Action, Result, New Id or why.
std::string ResultTable(const restore::RestoreResult& result);

} // namespace tk::cli
