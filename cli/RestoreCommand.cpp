/*
 * Drives a restore from the terminal. RunRestore checks the stamp, whether confirmation can be
 * asked and the company folder, then connects through ConnectStoredCompany and hands the
 * connection to RestoreConnected. That function builds a connection service and one request, asks
 * the core for a plan, prints it with PlanTable, asks for confirmation unless --yes is given, then
 * executes the same plan with the same request and prints ResultTable. One atomic cancel flag, fed
 * from the Ctrl-C flag by InterruptWatch, is given both to the service and to the request.
 * StopCode maps the core's stop reasons to exit codes.
 */
#include "cli/RestoreCommand.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <wx/string.h>

#include "Common/ComLog.h"
#include "backup/BackupFiles.h"
#include "cli/Commands.h"
#include "cli/Terminal.h"
#include "verify/BackupNames.h"

namespace fs = std::filesystem;

namespace tk::cli {
namespace {

// None, Cancelled, Network and Authorisation have their own exit codes; any other stop reason
// becomes Failed.
ExitCode StopCode(restore::Stop stop)
{
    switch (stop) {
    case restore::Stop::None:
        return ExitCode::Ok;
    case restore::Stop::Cancelled:
        return ExitCode::Cancelled;
    case restore::Stop::Network:
        return ExitCode::NetworkFailure;
    case restore::Stop::Authorisation:
        return ExitCode::AuthorisationNeeded;
    default:
        return ExitCode::Failed;
    }
}

// Ctrl-C sets the interrupted flag; the engine looks at an atomic flag of its own.
class InterruptWatch {
public:
    // The thread polls Interrupted() every 100 ms and copies a set flag into the engine's cancel
    // flag, so Ctrl-C reaches the engine within about a tenth of a second; it only ever sets the
    // flag, never clears it.
    explicit InterruptWatch(std::atomic<bool>& cancel) : m_cancel(cancel)
    {
        m_thread = std::thread([this] {
            while (!m_done.load()) {
                if (Interrupted())
                    m_cancel = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~InterruptWatch()
    {
        // m_done must be set before join, or the loop never ends; the join can wait up to one 100
        // ms sleep. The referenced flag must outlive the watch, which is why cancel is declared
        // before watch in RestoreConnected.
        m_done = true;
        m_thread.join();
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    std::atomic<bool>& m_cancel;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

ExitCode RestoreConnected(const CliOptions& options, const std::string& companyFolder, QBOnline& qbo)
{
    std::atomic<bool> cancel{false};
    InterruptWatch watch(cancel);
    const std::unique_ptr<restore::RestoreService> service = restore::MakeConnectionService(qbo, &cancel);
    restore::RestoreRequest request;
    request.companyFolder = companyFolder;
    request.stamp = options.fromStamp;
    request.types = options.types;
    request.ids = options.ids;
    request.cancel = &cancel;
    // Progress from MakePlan is ignored while this is true; it is cleared just before Execute, and
    // the lambda captures it by reference, so only the execution's progress is printed.
    bool planning = true;
    request.progress = [&](const restore::Progress& p) {
        if (planning)
            return;
        // While items remain, shows the next one, e.g. done 2 of total 5 prints "[3/5] ..."; other
        // messages are shown only when they start with "Throttled".
        if (p.total > 0 && p.done < p.total)
            std::printf("[%d/%d] %s\n", p.done + 1, p.total, p.text.c_str());
        else if (p.text.rfind("Throttled", 0) == 0)
            std::printf("%s\n", p.text.c_str());
        std::fflush(stdout);
    };

    std::printf("Comparing the backup %s with '%s'...\n", options.fromStamp.c_str(), options.company.c_str());
    std::fflush(stdout);
    const restore::Plan plan = restore::MakePlan(request, *service);
    if (plan.stop != restore::Stop::None) {
        std::fprintf(stderr, "tallykeep-cli: cannot restore from %s: %s\n", options.fromStamp.c_str(),
                     plan.error.c_str());
        return StopCode(plan.stop);
    }
    for (const std::string& note : plan.notes)
        std::printf("%s\n", note.c_str());
    // Every item that is not CannotRestore counts as restorable, e.g. 7 items with 2 CannotRestore
    // give 5 to restore and 2 cannot.
    const auto restorable =
        std::count_if(plan.items.begin(), plan.items.end(),
                      [](const restore::PlanItem& i) { return i.action != restore::Action::CannotRestore; });
    const std::size_t cannot = plan.items.size() - static_cast<std::size_t>(restorable);
    // An empty plan means nothing differs; that is Ok even without --dry-run, and nothing is
    // asked.
    if (plan.items.empty()) {
        std::printf("Nothing to restore: the %d records compared are the same in '%s' as in the backup.\n",
                    plan.unchanged, plan.companyName.c_str());
        return ExitCode::Ok;
    }
    std::printf("\n%s\n", PlanTable(plan).c_str());
    std::printf("%ld to restore, %zu cannot be restored, %d unchanged.\n", static_cast<long>(restorable),
                cannot, plan.unchanged);
    // A dry run ends with Ok after the table, even when nothing in it can be restored.
    if (options.dryRun) {
        std::printf("Dry run: nothing was written.\n");
        return ExitCode::Ok;
    }
    // There are differing items but none can be restored, so asking would be pointless.
    if (restorable == 0) {
        std::fprintf(stderr, "tallykeep-cli: nothing that differs can be restored (see why above)\n");
        return ExitCode::Failed;
    }
    if (!options.yes) {
        std::printf("Restore %ld records into %s? [y/N] ", static_cast<long>(restorable),
                    plan.companyName.c_str());
        std::fflush(stdout);
        std::string answer;
        // End of input, a read error or Ctrl-C counts as "no", as does any answer other than
        // exactly y, Y, yes or Yes.
        const ReadResult read = ReadLine(STDIN_FILENO, answer, true);
        if (read != ReadResult::Ok ||
            (answer != "y" && answer != "Y" && answer != "yes" && answer != "Yes")) {
            std::fprintf(stderr, "tallykeep-cli: nothing was restored\n");
            return ExitCode::Cancelled;
        }
    }
    planning = false;
    ComLog().LogMessage(wxString::Format("Restore of %s into %s starts", options.fromStamp,
                                         wxString::FromUTF8(plan.companyName)));
    // The same request is passed again, so Execute sees the same cancel flag and the progress
    // callback, which now prints.
    const restore::RestoreResult result = restore::Execute(plan, *service, request);
    std::printf("\n%s\n", ResultTable(result).c_str());
    std::printf("%d done, %d failed, %d skipped, %d not run. The journal is %s\n", result.done, result.failed,
                result.skipped, result.notRun, plan.journalPath.c_str());
    ComLog().LogMessage(wxString::Format("Restore ends: %d done, %d failed, %d skipped, %d not run",
                                         result.done, result.failed, result.skipped, result.notRun));
    // A stop is reported before Complete() is looked at, and it gets the stop's own exit code.
    if (result.stop != restore::Stop::None) {
        std::fprintf(stderr,
                     "tallykeep-cli: the restore stopped: %s Run the same restore again to continue.\n",
                     result.error.c_str());
        return StopCode(result.stop);
    }
    return result.Complete() ? ExitCode::Ok : ExitCode::Failed;
}

} // namespace

// A header row plus one row per planned item, aligned by Columns.
std::string PlanTable(const restore::Plan& plan)
{
    std::vector<std::vector<std::string>> rows = {{"Type", "Id", "Name or number", "Action", "Why"}};
    for (const restore::PlanItem& i : plan.items)
        rows.push_back({i.entity, i.backupId, i.label, restore::ActionName(i.action), i.why});
    return Columns(rows);
}

std::string ResultTable(const restore::RestoreResult& result)
{
    std::vector<std::vector<std::string>> rows = {
        {"Type", "Id", "Name or number", "Action", "Result", "New Id or why"}};
    for (const restore::ItemResult& r : result.items) {
        // A done record shows its new id only when it differs from the backup id; a record not
        // done shows why.
        const std::string detail = r.outcome == restore::Outcome::Done
                                       ? (r.newId == r.item.backupId ? std::string() : r.newId)
                                       : r.why;
        rows.push_back({r.item.entity, r.item.backupId, r.item.label, restore::ActionName(r.item.action),
                        restore::OutcomeName(r.outcome), detail});
    }
    return Columns(rows);
}

ExitCode RunRestore(const CliOptions& options)
{
    if (!verify::IsBackupStamp(options.fromStamp)) {
        std::fprintf(stderr,
                     "tallykeep-cli: --from needs a backup time stamp such as 2026-12-15-200452, not '%s'\n",
                     options.fromStamp.c_str());
        return ExitCode::Usage;
    }
    const wxString base =
        options.outputDir.empty() ? DefaultOutputFolder() : wxString::FromUTF8(options.outputDir);
    const std::string companyFolder =
        CompanyBackupFolder(base, wxString::FromUTF8(options.company)).utf8_string();
    // Asked before anything is done: a restore never writes unasked.
    if (!options.dryRun && !options.yes && !IsTerminal(STDIN_FILENO)) {
        std::fprintf(stderr,
                     "tallykeep-cli: a restore writes into the company and there is no terminal to ask "
                     "for confirmation: run it with --yes to write without asking (or --dry-run)\n");
        return ExitCode::Usage;
    }
    std::error_code ec;
    if (!fs::is_directory(companyFolder, ec)) {
        std::fprintf(stderr, "tallykeep-cli: there is no backup folder for '%s' (%s)\n",
                     options.company.c_str(), companyFolder.c_str());
        return ExitCode::UnknownCompany;
    }
    ComLog().LogMessage("Command line: restore '" + wxString::FromUTF8(options.company) + "' from " +
                        wxString::FromUTF8(options.fromStamp));
    // ConnectStoredCompany makes the connection and returns either its own failure code or what
    // RestoreConnected returns.
    return ConnectStoredCompany(options, "restore",
                                [&](QBOnline& qbo) { return RestoreConnected(options, companyFolder, qbo); });
}

} // namespace tk::cli
