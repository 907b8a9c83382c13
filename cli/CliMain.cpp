// tallykeep-cli: back up a QuickBooks Online company from the command line (cron, systemd timers).

#include <cstdio>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "Common/ComLog.h"
#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "cli/PruneCommand.h"
#include "cli/RebuildCommand.h"
#include "cli/RestoreCommand.h"
#include "cli/VerifyCommands.h"
#include "cli/Terminal.h"

namespace {

/// Errors and warnings the core reports (wxLogError, ComLog::LogError) go to standard error,
/// information to standard output. Status texts reach the user through the prompts instead, and
/// debug texts are not shown.
class ConsoleLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override
    {
        if (level <= wxLOG_Warning)
            std::fprintf(stderr, "%s\n", text.utf8_string().c_str());
        else if (level == wxLOG_Message || level == wxLOG_Info)
            std::fprintf(tk::cli::MessageStream(), "%s\n", text.utf8_string().c_str());
    }
};

} // namespace

int main(int argc, char** argv)
{
    using namespace tk::cli;
    const std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions options;
    std::string error;
    if (!ParseCommandLine(args, options, error)) {
        std::fprintf(stderr, "tallykeep-cli: %s\nTry 'tallykeep-cli --help'.\n", error.c_str());
        return ToInt(ExitCode::Usage);
    }
    if (options.command == Command::Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.command == Command::Version) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }

    InstallInterruptHandler();
    ExitCode code = ExitCode::Failed;
    {
        wxInitializer init(argc, argv);
        if (!init.IsOk()) {
            std::fprintf(stderr, "tallykeep-cli: cannot initialise wxWidgets\n");
            return ToInt(ExitCode::Failed);
        }
        // Asks nothing and touches neither the log nor any other per-user file.
        if (options.command == Command::HelpBookPath)
            return ToInt(RunHelpBookPath());
        // These two names fix the per-user folders: the same as the desktop application's.
        wxTheApp->SetVendorName("Corvane Software");
        wxTheApp->SetAppName("Tallykeep");
        JsonOutput() = options.json;
        delete wxLog::SetActiveTarget(new ConsoleLog);
        wxLog::DisableTimestamp();

        // Like the desktop application at start, keep the shared log to its last 30 days.
        ComLog().DeleteOlderThan(wxDateTime::Now() + wxDateSpan(0, 0, 0, -30));
        switch (options.command) {
        case Command::Companies:
            code = RunCompanies(options);
            break;
        case Command::Authorise:
            code = RunAuthorise(options);
            break;
        case Command::Backup:
            code = RunBackup(options);
            break;
        case Command::List:
            code = RunList(options);
            break;
        case Command::Verify:
            code = RunVerify(options);
            break;
        case Command::Prune:
            code = RunPrune(options);
            break;
        case Command::Rebuild:
            code = RunRebuild(options);
            break;
        case Command::Restore:
            code = RunRestore(options);
            break;
        case Command::Password:
            code = RunPassword(options);
            break;
        default:
            break;
        }
        wxLog::FlushActive();
        delete wxLog::SetActiveTarget(nullptr);
    }
    return ToInt(code);
}
