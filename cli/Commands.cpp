/*
 * Carries out the commands that list stored companies, authorise a company, keep the access-file
 * password in the desktop keyring, and back up one company or every stored one. A command that
 * reaches a company goes through ConnectCompany, which takes the password from a file, the keyring
 * or a prompt, loads the access file, checks the company and connects, then hands the connection
 * to a callback such as BackupConnected. BackupConnected drives a WorkerThread through RunWorker,
 * classifies the result and leaves it in the thread's JsonSummary, from which BackupCompany builds
 * the JSON summary of one company. RunBackupAll checks the password once and runs BackupCompany
 * for each company, either one after another or on job threads that each get their own message
 * stream and data folder. Where a message goes depends on the thread-local t_job and the shared
 * JsonOutput flag, both read through MessageStream and ErrorStream.
 */
#include "cli/Commands.h"

#include <filesystem>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include "verify/Verify.h"
#include <cmath>
#include <ctime>
#include <functional>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <wx/base64.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "Common/ComLog.h"
#include "Common/EasyCurl.h"
#include "Common/HelpBook.h"
#include "Common/PrivateFiles.h"
#include "Common/Secret.h"
#include "Common/ServiceSettings.h"
#include "keyring/Keyring.h"
#include "QBCommon/AccessFile.h"
#include "QBCommon/PasswordExchange.h"
#include "QBCommon/QBOnline.h"
#include "backup/BackupFiles.h"
#include "backup/WorkerThread.h"
#include "cli/CliBackupProgress.h"
#include "cli/PasswordFile.h"
#include "cli/Progress.h"
#include "cli/Terminal.h"
#include "cli/TerminalPrompts.h"
#include "schedule/Schedule.h"

namespace tk::cli {
namespace {

// Given as the product name to the prompts and connections, and used in DefaultOutputFolder as the
// configuration name and as the name of the documents subfolder.
const char* const kProductName = "Tallykeep";

// What a backup run leaves for the --json summary.
struct JsonSummary {
    // Set only inside BackupConnected. It stays false when ConnectCompany fails before the
    // callback runs, and BackupCompany then leaves out the manifest facts and the folder.
    bool ran = false; ///< the backup itself ran (the connection was made)
    std::string folder, head, verdict;
    // File counts from the parsed result; the table of backup --all shows them as
    // written/expected.
    int written = 0, expected = 0;
    bool verified = false;
    std::vector<std::string> messages;
};
// Each thread's own: backup --all runs several backups at once.
JsonSummary& LastSummary()
{
    // Thread-local so each job thread of backup --all fills its own copy. BackupCompany resets it
    // before every backup, because one job thread can back up several companies in turn.
    thread_local JsonSummary summary;
    return summary;
}

// A backup of backup --all running beside others: its messages are kept in `stream` (printed with
// the company's name when it ends, so lines of several companies never mix) and it shows no
// per-file progress.
struct JobOutput {
    // Points to an in-memory stream while this thread's backup runs beside others. When it is
    // null, messages go to the standard streams.
    std::FILE* stream = nullptr;
    /// The connection's own folder for its answer files, which connections side by side must not
    /// share; empty: the usual one.
    wxString dataFolder;
};
// Set and cleared per job thread by RunBackupAll. On the main thread it stays empty, so the main
// thread always writes to the standard streams.
thread_local JobOutput t_job;

// Errors follow the job's kept stream when there is one, so they land inside that company's block
// rather than between other companies' lines.
std::FILE* ErrorStream()
{
    return t_job.stream ? t_job.stream : stderr;
}

void Error(const wxString& text)
{
    std::fprintf(ErrorStream(), "tallykeep-cli: %s\n", text.utf8_string().c_str());
    // Flushed at once so error lines keep their place among the messages written to the other
    // stream.
    std::fflush(ErrorStream());
}

void Say(const wxString& text)
{
    // Ordinary messages go to MessageStream, which is the job's kept stream, standard error under
    // JsonOutput, or standard output otherwise.
    std::fprintf(MessageStream(), "%s\n", text.utf8_string().c_str());
    std::fflush(MessageStream());
}

wxString Quoted(const wxString& text)
{
    // Adds double quotes only, with no escaping. It is meant for messages, not for a shell;
    // RunAuthorise does its own shell quoting.
    return "\"" + text + "\"";
}

/// The OAuth client id and secret of the service settings, decoded; wiped when released.
struct ClientCredentials {
    wxString id;
    wxString secret;
    ClientCredentials()
    {
        // The settings are loaded again on every construction. The decoded id is what
        // AccessFile::Load and PasswordCheck take, and Connect takes both the id and the secret.
        const ServiceSettings settings = ServiceSettings::Load();
        id = Decode(settings.clientIdB64.Reveal());
        secret = Decode(settings.clientSecretB64.Reveal());
    }
    // Both strings are wiped when the object leaves scope. Copying is deleted so that no second
    // copy of the decoded secrets outlives this one.
    ~ClientCredentials()
    {
        WipeString(id);
        WipeString(secret);
    }
    ClientCredentials(const ClientCredentials&) = delete;
    ClientCredentials& operator=(const ClientCredentials&) = delete;

private:
    static wxString Decode(const std::string& base64)
    {
        wxMemoryBuffer bytes = wxBase64Decode(base64.c_str());
        // The length is passed explicitly because the decoded bytes carry no terminating zero.
        const wxString text(static_cast<const char*>(bytes.GetData()), wxConvUTF8, bytes.GetDataLen());
        // The decoded bytes are a secret too.
        if (bytes.GetDataLen() > 0)
            std::memset(bytes.GetData(), ' ', bytes.GetDataLen());
        return text;
    }
};

/// Takes the password from --password-file or the desktop keyring into the prompts. Returns Ok
/// or PasswordFileRefused.
ExitCode PreparePassword(const CliOptions& options, TerminalPrompts& prompts)
{
    // The keyring wins when both it and --password-file are set. The entry is looked up under the
    // access file's path, which is the same key RunPassword stores under.
    if (options.passwordFromKeyring) {
        SecretString secret;
        const keyring::Result r = keyring::LookupPassword(AccessFile().GetFilePath().utf8_string(), secret);
        if (r.status != keyring::Status::Ok) {
            // A missing entry gets a hint to store one first. Any other keyring failure shows only
            // its message. Both cases exit PasswordFileRefused.
            Error(wxString::FromUTF8(r.message) +
                  (r.status == keyring::Status::NotFound
                       ? wxString("; run 'tallykeep-cli password store' first")
                       : wxString()));
            return ExitCode::PasswordFileRefused;
        }
        wxString password = wxString::FromUTF8(secret.Reveal());
        // Clears this local copy of the password when the function returns.
        WipeOnExit<wxString> wipe(password);
        prompts.UsePasswordFromFile(password);
        return ExitCode::Ok;
    }
    // With neither source set, the prompts ask on the terminal later, so this is not an error.
    if (options.passwordFile.empty())
        return ExitCode::Ok;
    wxString password;
    WipeOnExit<wxString> wipe(password);
    std::string message;
    // Any result but Ok from the file reader refuses the run, and the reader's own message is
    // shown.
    if (ReadPasswordFile(options.passwordFile, password, message) != PasswordFileResult::Ok) {
        Error(message);
        return ExitCode::PasswordFileRefused;
    }
    prompts.UsePasswordFromFile(password);
    return ExitCode::Ok;
}

/// Exit code after a failed password exchange.
ExitCode PasswordFailure(const CliOptions& options, const TerminalPrompts& prompts)
{
    // The causes are tested in this order, so a wrong password is reported before any other cause.
    // The closing message covers whatever is left.
    if (prompts.WrongPassword()) {
        if (options.passwordFromKeyring)
            Error("wrong access-file password in the desktop keyring (it was changed since: run "
                  "'tallykeep-cli password store' again)");
        else
            Error("wrong access-file password" +
                  wxString(options.passwordFile.empty() ? "" : " in " + Quoted(options.passwordFile)));
        return ExitCode::WrongPassword;
    }
    // Having no terminal and no password source is a usage error (exit Usage), because the way out
    // is an option.
    if (prompts.NoPasswordSource()) {
        Error("there is no terminal to ask for the access-file password: use --password-file FILE");
        return ExitCode::Usage;
    }
    if (prompts.NewPasswordRefused()) {
        Error("a new access-file password must be ASCII letters, digits and punctuation, without spaces "
              "(the desktop application accepts no others)");
        // With a password file the refused new password came from that file, so the file's exit
        // code is used. A password typed at the prompt gives a plain failure.
        return options.passwordFile.empty() ? ExitCode::Failed : ExitCode::PasswordFileRefused;
    }
    // Ctrl-C and a cancelled question both exit Cancelled.
    if (Interrupted() || prompts.QuestionCancelled()) {
        Error("cancelled");
        return ExitCode::Cancelled;
    }
    Error("the access file could not be opened or created (see the messages above)");
    return ExitCode::Failed;
}

bool EnsureFolder(const wxString& folder, std::string& why)
{
    // Returns true when the folder exists afterwards. On failure `why` holds the system's message.
    if (wxDirExists(folder))
        return true;
    // Missing parents are made too: `--output ~/backups/qbo` works before ~/backups exists.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder.utf8_string()), ec);
    if (ec) {
        why = ec.message();
        return false;
    }
    // Checked again so that a path which is still no folder counts as a failure. In that case
    // `why` stays empty, and callers then name the folder instead of a reason.
    return wxDirExists(folder);
}

/// Runs the worker and shows its progress until it has ended. Returns the result text.
wxString RunWorker(WorkerThread* worker, CliBackupProgress& progress, BackupFolderWatch& watch)
{
    // A live progress bar is drawn only when the message stream is a terminal. Otherwise each
    // newly written file gets its own line.
    const bool terminal = IsTerminal(fileno(MessageStream()));
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    {
        // The worker inherits a mask with SIGINT blocked, so Ctrl-C always reaches this thread.
        BlockInterruptInScope block;
        worker->Run();
    }
    ProgressTracker tracker;
    bool barShown = false;
    // A job running beside others prints no per-file lines. Only its closing messages reach its
    // kept block.
    const bool quiet = t_job.stream != nullptr;
    for (bool ended = false; !ended;) {
        // Polls for the end every 100 ms on a terminal, so the bar stays lively, and every 250 ms
        // otherwise. A last pass still runs after the end, so files written at the very end are
        // still scanned and listed.
        ended = progress.WaitForEnd(terminal ? 100 : 250);
        const std::vector<WrittenFile> written = watch.Scan();
        wxString status;
        int percent = 0;
        progress.Latest(status, percent);
        if (!ended)
            tracker.Update(status, percent, watch, elapsed());
        if (terminal) {
            if (!ended) {
                // "\r" returns to the start of the line and ESC[K clears the rest of it, so each
                // bar overwrites the previous one. The bar is fitted to the width of standard
                // output.
                std::fprintf(MessageStream(), "\r%s\x1b[K",
                             RenderProgressBar(tracker.Snapshot(), TerminalWidth(STDOUT_FILENO)).c_str());
                barShown = true;
            }
        } else if (!quiet) {
            // Numbers the newly found files so they continue the running count. For example, when
            // 12 files are written in all and this scan found 3, count starts at 9 and the lines
            // are numbered 10, 11 and 12.
            int count = watch.FilesWritten() - static_cast<int>(written.size());
            for (const auto& file : written)
                Say(RenderFileLine(file, ++count, elapsed()));
            if (tracker.ThrottleStarted())
                Say(wxString(kThrottledStatus));
            if (tracker.AttachmentStarted())
                Say(tracker.Snapshot().attachments);
        }
        std::fflush(MessageStream());
    }
    // Clears the bar's line so the messages after the backup start on a clean line.
    if (barShown) {
        std::fputs("\r\x1b[K", MessageStream());
        std::fflush(MessageStream());
    }
    wxString result;
    int percent = 0;
    // The status left after the end is the worker's result text, which BackupConnected parses into
    // the summary.
    progress.Latest(result, percent);
    return result;
}

} // namespace

ExitCode RunHelpBookPath()
{
    // The help book is searched for relative to the folder of the running executable. The error
    // names that folder and its ../share/tallykeep.
    const wxString programFolder = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    const wxString book = tk::FindHelpBook(programFolder);
    if (book.empty()) {
        std::fprintf(stderr, "tallykeep-cli: no help book in %s or in %s/../share/tallykeep\n",
                     programFolder.utf8_string().c_str(), programFolder.utf8_string().c_str());
        return ExitCode::Failed;
    }
    // Only the path goes to standard output, so a script can use the output directly.
    std::printf("%s\n", book.utf8_string().c_str());
    return ExitCode::Ok;
}

wxString DefaultOutputFolder()
{
    wxStandardPathsBase& paths = wxStandardPaths::Get();
    // Prefers the documents folder that the desktop application saved in its preferences under
    // INIT/DocPath, as long as that folder still exists. Otherwise it falls back to the platform's
    // application documents folder.
    const wxString productName = kProductName;
    {
        // Silences wx log output while the preferences are read, so a missing or unreadable file
        // shows no error.
        wxLogNull quiet;
        const wxFileName prefs =
            wxFileConfig::GetLocalFileName(productName, wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_SUBDIR);
        if (prefs.FileExists()) {
            wxFileConfig config(productName, "Corvane Software", wxEmptyString, wxEmptyString,
                                wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_SUBDIR);
            wxString folder;
            if (config.Read("INIT/DocPath", &folder) && !folder.empty() && wxDirExists(folder))
                return folder;
        }
    }
    wxString folder = paths.GetAppDocumentsDir();
    // When the platform gives the plain documents folder as the application's own, a subfolder
    // named after the product is used instead. For example, ~/Documents becomes
    // ~/Documents/<product name>.
    if (folder == paths.GetDocumentsDir())
        folder = paths.GetDocumentsDir() + wxFILE_SEP_PATH + productName;
    return folder;
}

ExitCode RunCompanies(const CliOptions&)
{
    ClientCredentials credentials;
    AccessFile file;
    // Having no access file yet is not a failure. The command prints the hint and exits Ok with
    // nothing listed.
    if (!wxFileExists(file.GetFilePath())) {
        Error("no company is stored yet (no access file " + file.GetFilePath() +
              "); run 'tallykeep-cli authorise' first");
        return ExitCode::Ok;
    }
    // Listing needs only the decoded client id for Load. No password is asked for.
    if (!file.Load(credentials.id)) {
        Error("cannot read the access file " + file.GetFilePath());
        return ExitCode::Failed;
    }
    for (const auto& name : file.GetCompanyNames())
        Say(name);
    return ExitCode::Ok;
}

ExitCode RunPassword(const CliOptions& options)
{
    AccessFile file;
    const std::string path = file.GetFilePath().utf8_string();
    // Every action other than "forget" stores the password.
    if (options.passwordAction == "forget") {
        const keyring::Result r = keyring::ForgetPassword(path);
        // Forgetting an entry that does not exist is reported but is not an error.
        if (r.status == keyring::Status::NotFound) {
            Say("The desktop keyring held no access-file password of Tallykeep; nothing to forget.");
            return ExitCode::Ok;
        }
        if (r.status != keyring::Status::Ok) {
            Error(wxString::FromUTF8(r.message));
            return ExitCode::Failed;
        }
        Say("The access-file password was removed from the desktop keyring.");
        return ExitCode::Ok;
    }

    ComLog().LogMessage("Command line: password store");
    ClientCredentials credentials;
    // Storing needs an existing access file, and its absence exits UnknownCompany. Nothing here
    // would create a new access file.
    if (!wxFileExists(file.GetFilePath())) {
        Error("there is no access file yet (" + file.GetFilePath() +
              "); run 'tallykeep-cli authorise' first");
        return ExitCode::UnknownCompany;
    }
    if (!file.Load(credentials.id)) {
        Error("cannot read the access file " + file.GetFilePath());
        return ExitCode::Failed;
    }
    TerminalPrompts prompts(TerminalPrompts::Mode::Backup, STDIN_FILENO, stdout);
    // A password from --password-file or the keyring is handed to the prompts first, so they
    // answer from it instead of the terminal.
    if (const ExitCode code = PreparePassword(options, prompts); code != ExitCode::Ok)
        return code;
    // Only a password that opens the access file is worth keeping.
    wxString password;
    WipeOnExit<wxString> wipe(password);
    wxString question = "Access-file password:";
    // The loop ends only on a password that CheckPassword accepts, or when AskPassword answers
    // anything but Ok. PasswordFailure turns the second case into an exit code.
    for (;;) {
        if (prompts.AskPassword(question, kProductName, password) != UserPrompts::PasswordAnswer::Ok)
            return PasswordFailure(options, prompts);
        if (file.CheckPassword(password))
            break;
        question = "Invalid Password - Please try again";
    }
    // Stored under the access file's path, which is the key PreparePassword looks up for
    // --password-from-keyring.
    const keyring::Result r = keyring::StorePassword(path, SecretString(password.utf8_string()));
    if (r.status != keyring::Status::Ok) {
        Error(wxString::FromUTF8(r.message));
        return ExitCode::Failed;
    }
    Say("The access-file password is now kept in the desktop keyring; scheduled runs can use "
        "--password-from-keyring.");
    return ExitCode::Ok;
}

ExitCode RunAuthorise(const CliOptions& options)
{
    ComLog().LogMessage("Command line: authorise");
    TerminalPrompts prompts(TerminalPrompts::Mode::Authorise, STDIN_FILENO, stdout);
    if (const ExitCode code = PreparePassword(options, prompts); code != ExitCode::Ok)
        return code;
    ClientCredentials credentials;
    AccessFile file;
    // PasswordCheck opens the access file, or starts a new one when there is none. The file must
    // also be loaded before the connection may use it.
    if (!PasswordCheck(file, credentials.id, kProductName, prompts) || !file.IsLoaded())
        return PasswordFailure(options, prompts);

    QBOnline qbo;
    qbo.SetPrompts(&prompts);
    qbo.SetProductName(kProductName);
    const bool connected = qbo.Connect(&file, credentials.id, credentials.secret);
    // Cancellation is tested before the connection result, so Ctrl-C or a cancelled question
    // counts as cancelled even when Connect returned false.
    if (Interrupted() || prompts.QuestionCancelled()) {
        qbo.Disconnect();
        Error("cancelled; nothing was stored");
        return ExitCode::Cancelled;
    }
    if (!connected) {
        qbo.Disconnect();
        if (prompts.NetworkTrouble()) {
            Error("network failure: the authorisation could not be completed; please try again later");
            return ExitCode::NetworkFailure;
        }
        Error("the authorisation failed (see the messages above); nothing was stored");
        return ExitCode::Failed;
    }
    const wxString name = qbo.GetCompanyName();
    qbo.Disconnect();
    Say("Authorised " + Quoted(name) + ". Back it up with:");
    wxString shellQuoted = name;
    // POSIX shell quoting turns each ' into '\'' so the printed command can be pasted. For
    // example, Bob's Cafe prints as 'Bob'\''s Cafe'.
    shellQuoted.Replace("'", "'\\''");
    Say("    tallykeep-cli backup --company '" + shellQuoted + "' --format json");
    return ExitCode::Ok;
}

namespace {

// ConnectStoredCompany with the password already known (backup --all) or, when `password` is
// null, taken as the options say.
ExitCode ConnectCompany(const CliOptions& options, const char* work, const wxString* password,
                        const std::function<ExitCode(QBOnline& connection)>& run)
{
    const wxString company = wxString::FromUTF8(options.company);
    // The prompts write to MessageStream, so under backup --all their questions and notices land
    // in the job's kept block.
    TerminalPrompts prompts(TerminalPrompts::Mode::Backup, STDIN_FILENO, MessageStream());
    prompts.SetCompany(company);
    prompts.SetAcceptNewName(options.acceptNewName);
    // backup --all passes the password it has already checked once. Otherwise the password source
    // comes from the options.
    if (password)
        prompts.UsePasswordFromFile(*password);
    else if (const ExitCode code = PreparePassword(options, prompts); code != ExitCode::Ok)
        return code;

    ClientCredentials credentials;
    AccessFile file;
    // Without an access file the password exchange would start a new one: a backup never does.
    if (!wxFileExists(file.GetFilePath())) {
        Error("unknown company " + Quoted(company) +
              ": no company is stored yet; run 'tallykeep-cli authorise' first");
        return ExitCode::UnknownCompany;
    }
    if (!file.Load(credentials.id)) {
        Error("cannot read the access file " + file.GetFilePath());
        return ExitCode::Failed;
    }
    // The name must match a stored name exactly. The error lists every stored name on its own
    // indented line, or "(none)".
    if (file.GetCompanyNames().Index(company) == wxNOT_FOUND) {
        wxString known;
        for (const auto& name : file.GetCompanyNames())
            known += "\n    " + name;
        Error("unknown company " + Quoted(company) +
              "; the stored companies are:" + (known.empty() ? wxString("\n    (none)") : known));
        return ExitCode::UnknownCompany;
    }
    if (!PasswordCheck(file, credentials.id, kProductName, prompts) || !file.IsLoaded())
        return PasswordFailure(options, prompts);

    QBOnline qbo;
    // Set only on job threads, so connections that run side by side never share their answer
    // files.
    if (!t_job.dataFolder.empty())
        qbo.SetDataFolder(t_job.dataFolder);
    qbo.SetPrompts(&prompts);
    qbo.SetProductName(kProductName);
    const bool connected = qbo.Connect(&file, credentials.id, credentials.secret);
    // The causes are tried in this order: interruption, an expired or refused authorisation,
    // network trouble, a company the service no longer offers, and finally a general failure.
    if (!connected) {
        qbo.Disconnect();
        if (Interrupted()) {
            Error(wxString("cancelled before the ") + work + " started");
            return ExitCode::Cancelled;
        }
        if (prompts.AuthorisationRequested()) {
            Error("the authorisation of " + Quoted(company) +
                  " has expired or was refused. Run 'tallykeep-cli authorise' (or connect in the desktop "
                  "application) to authorise it again.");
            return ExitCode::AuthorisationNeeded;
        }
        if (prompts.NetworkTrouble()) {
            Error("network failure: could not connect to QuickBooks Online; please try again later");
            return ExitCode::NetworkFailure;
        }
        if (prompts.CompanyNotOffered()) {
            Error("unknown company " + Quoted(company));
            return ExitCode::UnknownCompany;
        }
        Error("could not connect to " + Quoted(company) + " (see the messages above)");
        return ExitCode::Failed;
    }
    // Connect can succeed even though the user declined a changed company name. Nothing is backed
    // up then, and the run exits CompanyNameChanged.
    if (prompts.NameChangeDeclined()) {
        qbo.Disconnect();
        Error("QuickBooks now reports another name for " + Quoted(company) +
              " (see above). Run again with --accept-new-name to store the new name, then use the new name "
              "with --company.");
        return ExitCode::CompanyNameChanged;
    }
    // An interruption that came after connecting but before the work started still stops the run.
    if (Interrupted()) {
        qbo.Disconnect();
        Error(wxString("cancelled before the ") + work + " started");
        return ExitCode::Cancelled;
    }
    // The callback's exit code is returned unchanged, and the connection is closed after it in
    // every case.
    const ExitCode code = run(qbo);
    qbo.Disconnect();
    return code;
}

} // namespace

ExitCode ConnectStoredCompany(const CliOptions& options, const char* work,
                              const std::function<ExitCode(QBOnline& connection)>& run)
{
    // Without a known password, the password source comes from the options.
    return ConnectCompany(options, work, nullptr, run);
}

namespace {

// A run of the nightly schedule: its summary becomes the company's last scheduled run, which the
// desktop application's status bar shows, and a failure is also said on the desktop, when there is
// one (a run without a desktop session says so on standard error, which the journal keeps).
void RecordScheduledRun(nlohmann::ordered_json summary)
{
    // One finishing time serves both the stored record and the notification.
    const std::time_t finished = std::time(nullptr);
    std::string error;
    // A failure to keep the record is reported but does not change the run's exit code.
    if (!schedule::RecordRun(summary.dump(), finished, error))
        Error("cannot keep the result of this scheduled run: " + wxString::FromUTF8(error));
    // Only a summary whose "ok" is true skips the notification. A summary without "ok" counts as a
    // failure.
    if (summary.value("ok", false))
        return;
    schedule::LastRun run;
    run.company = summary.value("company", std::string());
    // An exit code missing from the summary becomes -1 in the notification.
    run.exitCode = summary.value("exitCode", -1);
    run.summary = summary.value("summary", std::string());
    run.finished = finished;
    if (!schedule::NotifyFailure(run, error))
        Error("no desktop notification of the failure: " + wxString::FromUTF8(error));
}

// The backup itself, once the company is connected.
ExitCode BackupConnected(const CliOptions& options, QBOnline& qbo)
{
    // The folder is named after the name the connection reports now. After --accept-new-name this
    // can differ from --company.
    const wxString companyName = qbo.GetCompanyName();
    const wxString base =
        options.outputDir.empty() ? DefaultOutputFolder() : wxString::FromUTF8(options.outputDir);
    const wxString folder = CompanyBackupFolder(base, companyName);
    // The output folder is the user's; the company's folder holds nothing but backups and is private.
    std::string why;
    // The base folder is made together with its parents, and the company folder through
    // EnsurePrivateDir. When only the company folder fails, `why` is empty and the message names
    // that folder.
    if (!EnsureFolder(base, why) || !EnsurePrivateDir(folder)) {
        qbo.Disconnect();
        Error("cannot create the output folder " +
              (why.empty() ? folder : base + ": " + wxString::FromUTF8(why)));
        return ExitCode::Failed;
    }

    CliBackupProgress progress;
    // Watches the company folder for files whose names start with the SafeNameComponent of the
    // company name followed by "-".
    BackupFolderWatch watch(folder, SafeNameComponent(companyName) + "-");
    watch.Start();
    // Allocated with new because, once running, the thread owns itself. It is deleted here only
    // when Create fails.
    auto* worker = new WorkerThread(&progress);
    {
        BlockInterruptInScope block;
        if (worker->Create() != wxTHREAD_NO_ERROR) {
            delete worker;
            qbo.Disconnect();
            ComLog().LogError("Can't create thread!");
            return ExitCode::Failed;
        }
    }
    worker->m_connection = &qbo;
    worker->m_backupFolder = folder;
    // Exactly one of the three format flags is set, matching options.format. --raw turns
    // structured output off for XML and JSON alike.
    worker->m_saveXml = options.format == Format::Xml;
    worker->m_saveJson = options.format == Format::Json;
    worker->m_saveCsv = options.format == Format::Csv;
    worker->m_structuredXml = !options.raw;
    worker->m_structuredJson = !options.raw;
    worker->m_saveAttachments = !options.noAttachments;
    worker->m_changesOnly = options.incremental;
    ComLog().LogMessage("Start downloading files");
    Say("Backing up " + Quoted(companyName) + " into " + folder);

    // From Run on, the worker owns itself and has the connection to itself until it ends.
    const wxString result = RunWorker(worker, progress, watch);
    ComLog().LogMessage("Downloading ends");

    BackupFacts facts;
    facts.resultText = result;
    // Read after the worker has ended, so a Ctrl-C at any point of the backup counts.
    facts.interrupted = Interrupted();
    // Disk space counts as low when the disk of either the backup folder or the user data folder
    // is almost full.
    facts.lowDiskSpace = IsAlmostFull(folder) || IsAlmostFull(UserDataDir());
    // Read before Disconnect, while the connection still holds it.
    facts.lastHttpStatus = qbo.GetLastHttpStatus();
    qbo.Disconnect();

    const BackupSummary summary = ParseBackupSummary(result);
    // The messages collected during the backup, as the desktop application lists them after it.
    for (const auto& message : summary.messages)
        std::fprintf(ErrorStream(), "%s\n", message.utf8_string().c_str());
    const ExitCode code = ClassifyBackup(facts);
    // The summary's first paragraph: the count and, when attachment files are missing, the line
    // saying the backup is incomplete.
    wxString head = summary.parsed ? result.BeforeFirst('\n') : wxString("The backup did not run.");
    if (summary.parsed && summary.incomplete)
        head += " " + summary.incompleteLine;
    // Ok and BackupNotProven print the head as a normal message. Every other code prints it as an
    // error, with advice that fits the code.
    switch (code) {
    case ExitCode::Ok:
    case ExitCode::BackupNotProven:
        Say(head);
        break;
    case ExitCode::Cancelled:
        Error("cancelled: " + head);
        break;
    case ExitCode::DiskFull:
        Error("the disk is full: " + head + " Make room in " + folder + " and run the backup again.");
        break;
    case ExitCode::NetworkFailure:
        Error("network failure: " + head + " Please try again later.");
        break;
    case ExitCode::AuthorisationNeeded:
        Error("QuickBooks refused the authorisation: " + head + " Run 'tallykeep-cli authorise'.");
        break;
    default:
        Error("the backup is incomplete: " + head + " See the messages above and the log " +
              ComLog().GetFullPath());
        break;
    }
    // The manifest's verdict: "Verified: ..." or why the backup is not.
    if (!summary.verdictLine.empty()) {
        if (summary.notVerified)
            Error(summary.verdictLine);
        else
            Say(summary.verdictLine);
    }
    ComLog().LogMessage(wxString::Format("Command line: backup ends with exit code %d", ToInt(code)));
    {
        // For --json and for the table of backup --all.
        JsonSummary& j = LastSummary();
        j.ran = true;
        j.folder = folder.utf8_string();
        j.head = head.utf8_string();
        j.written = summary.written;
        j.expected = summary.expected;
        j.verdict = summary.verdictLine.utf8_string();
        // Counts as verified only when a verdict line exists and does not say the backup is
        // unverified.
        j.verified = !summary.verdictLine.empty() && !summary.notVerified;
        for (const auto& m : summary.messages)
            j.messages.push_back(m.utf8_string());
    }
    return code;
}

} // namespace

namespace {

// One company's backup: its exit code and the summary `backup --json` prints of it.
struct CompanyBackup {
    // Starts as Failed until ConnectCompany returns a code.
    ExitCode code = ExitCode::Failed;
    nlohmann::ordered_json summary;
};

CompanyBackup BackupCompany(const CliOptions& options, const wxString* password)
{
    const wxString company = wxString::FromUTF8(options.company);
    ComLog().LogMessage("Command line: backup " + Quoted(company));
    const auto started = std::chrono::steady_clock::now();
    // Cleared first, so a connection failure leaves ran false and empty fields rather than the
    // facts of the thread's previous company.
    LastSummary() = JsonSummary{};
    CompanyBackup result;
    result.code = ConnectCompany(options, "backup", password,
                                 [&](QBOnline& qbo) { return BackupConnected(options, qbo); });
    const ExitCode code = result.code;
    const JsonSummary& j = LastSummary();
    nlohmann::ordered_json& out = result.summary;
    out["company"] = options.company;
    out["exitCode"] = ToInt(code);
    // "ok" is true only for Ok. BackupNotProven exits with a code of its own, and ok is false for
    // it.
    out["ok"] = code == ExitCode::Ok;
    out["ran"] = j.ran;
    out["verified"] = j.verified;
    out["verdict"] = j.verdict;
    out["summary"] = j.head;
    out["filesWritten"] = j.written;
    out["filesExpected"] = j.expected;
    // What the backup's own manifest says of it (the newest backup of the folder).
    if (j.ran) {
        // The front entry is taken as this run's backup. Its manifest facts are added only when it
        // has a manifest.
        const std::vector<verify::BackupInfo> backups = verify::FindBackups(j.folder);
        if (!backups.empty() && backups.front().manifest) {
            const verify::BackupInfo& b = backups.front();
            out["stamp"] = b.stamp;
            out["kind"] = b.manifest->kind;
            out["complete"] = b.manifest->complete;
            out["types"] = b.Types();
            out["records"] = b.Records();
            out["attachments"] = b.Attachments();
            out["bytes"] = b.bytes;
        }
        out["folder"] = j.folder;
    }
    // Rounded to tenths of a second. For example, 12.345 s becomes round(123.45) / 10 = 12.3.
    out["seconds"] =
        std::round(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 10) /
        10;
    out["messages"] = j.messages;
    return result;
}

// The word of the summary table's Result column.
std::string ResultWord(const nlohmann::ordered_json& summary)
{
    // A summary without an exit code counts as Failed.
    const int code = summary.value("exitCode", ToInt(ExitCode::Failed));
    if (code == ToInt(ExitCode::Ok))
        return "complete";
    if (code == ToInt(ExitCode::Cancelled))
        return "cancelled";
    if (code == ToInt(ExitCode::BackupNotProven))
        return "not verified";
    // For every other code, whether the backup ran decides between "incomplete" and "failed".
    return summary.value("ran", false) ? "incomplete" : "failed";
}

// The table `backup --all` prints: a header row, then one row per company, columns aligned.
std::string RenderBackupTable(const std::vector<nlohmann::ordered_json>& summaries)
{
    std::vector<std::vector<std::string>> rows{{"Company", "Result", "Files", "Records", "Time", "Exit"}};
    for (const auto& s : summaries) {
        const bool ran = s.value("ran", false);
        char seconds[32];
        // Shown with one decimal, for example "12.3s".
        std::snprintf(seconds, sizeof seconds, "%.1fs", s.value("seconds", 0.0));
        const int code = s.value("exitCode", ToInt(ExitCode::Failed));
        const std::string reason = ExitCodeReason(static_cast<ExitCode>(code));
        // Files shows "-" when the backup never ran, and Records shows "-" when no manifest was
        // found. Exit shows the number followed by its reason, when there is one.
        rows.push_back({s.value("company", std::string()), ResultWord(s),
                        ran ? std::to_string(s.value("filesWritten", 0)) + "/" +
                                  std::to_string(s.value("filesExpected", 0))
                            : "-",
                        s.contains("records") ? std::to_string(s["records"].get<long long>()) : "-", seconds,
                        std::to_string(code) + (reason.empty() ? "" : " " + reason)});
    }
    return Columns(rows);
}

} // namespace

ExitCode RunBackup(const CliOptions& options)
{
    // With --all, nothing below runs: RunBackupAll handles everything, including --json and
    // --scheduled.
    if (options.allCompanies)
        return RunBackupAll(options);
    const CompanyBackup result = BackupCompany(options, nullptr);
    // One line of JSON on standard output, printed after every message.
    if (options.json) {
        std::fprintf(stdout, "%s\n", result.summary.dump().c_str());
        std::fflush(stdout);
    }
    if (options.scheduled)
        RecordScheduledRun(result.summary);
    return result.code;
}

ExitCode RunBackupAll(const CliOptions& options)
{
    ComLog().LogMessage("Command line: backup --all");
    // Standard output carries the summary only; progress and messages go to standard error.
    const bool wasJson = JsonOutput();
    JsonOutput() = true;
    struct Restore {
        bool was;
        ~Restore() { JsonOutput() = was; }
    } restore{wasJson};

    // The password once, for every company.
    TerminalPrompts prompts(TerminalPrompts::Mode::Backup, STDIN_FILENO, MessageStream());
    if (const ExitCode code = PreparePassword(options, prompts); code != ExitCode::Ok)
        return code;
    ClientCredentials credentials;
    AccessFile file;
    if (!wxFileExists(file.GetFilePath())) {
        Error("no company is stored yet; run 'tallykeep-cli authorise' first");
        return ExitCode::UnknownCompany;
    }
    if (!file.Load(credentials.id)) {
        Error("cannot read the access file " + file.GetFilePath());
        return ExitCode::Failed;
    }
    // Results and table rows keep this order, whatever order the jobs finish in.
    const wxArrayString names = file.GetCompanyNames(); // the order of the table
    if (names.empty()) {
        Error("no company is stored in the access file; run 'tallykeep-cli authorise' first");
        return ExitCode::UnknownCompany;
    }
    wxString password;
    WipeOnExit<wxString> wipe(password);
    // Asks until the password opens the access file. Any answer but Ok ends the run through
    // PasswordFailure before any company is touched.
    for (wxString question = "Access-file password:";; question = "Invalid Password - Please try again") {
        if (prompts.AskPassword(question, kProductName, password) != UserPrompts::PasswordAnswer::Ok)
            return PasswordFailure(options, prompts);
        if (file.CheckPassword(password))
            break;
    }

    const std::size_t count = names.size();
    // Clamped to the range 1 to count. For example, --jobs 8 with 3 companies runs 3 threads, and
    // --jobs 0 runs 1.
    const std::size_t jobs =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, options.jobs)), count);
    // Each company writes only its own slot, so the threads need no lock for the results.
    std::vector<CompanyBackup> results(count);
    std::mutex printLock;
    // The lock keeps each "company: text" line whole when several threads print at once.
    auto tell = [&](const std::string& company, const std::string& text) {
        std::lock_guard lock(printLock);
        std::fprintf(stderr, "%s: %s\n", company.c_str(), text.c_str());
        std::fflush(stderr);
    };
    auto backUp = [&](std::size_t i) {
        // A copy per company, so the shared options are never changed while threads read them.
        CliOptions one = options;
        one.allCompanies = false;
        one.company = names[i].utf8_string();
        // A company not yet started when Ctrl-C arrived gets a Cancelled placeholder summary and
        // is never connected.
        if (Interrupted()) {
            results[i].code = ExitCode::Cancelled;
            results[i].summary = {{"company", one.company},
                                  {"exitCode", ToInt(ExitCode::Cancelled)},
                                  {"ok", false},
                                  {"ran", false},
                                  {"seconds", 0.0},
                                  {"messages", {"not started: cancelled"}}};
            return;
        }
        tell(one.company, "started");
        // With one job, messages go straight to the streams and are not gathered.
        if (jobs == 1) {
            results[i] = BackupCompany(one, &password);
        } else {
            // Beside other companies: this one's messages are kept and printed as a block.
            char* text = nullptr;
            std::size_t size = 0;
            // When open_memstream fails, the stream stays null and this job writes to the standard
            // streams.
            t_job.stream = open_memstream(&text, &size);
            results[i] = BackupCompany(one, &password);
            if (t_job.stream)
                std::fclose(t_job.stream);
            t_job.stream = nullptr;
            std::lock_guard lock(printLock);
            // text and size are valid only after fclose. The buffer is freed once it has been
            // copied.
            const std::string kept = text ? std::string(text, size) : std::string();
            std::free(text);
            std::size_t from = 0;
            // Prints each kept line prefixed with the company name. A last line without a newline
            // is still printed, because nl then becomes the end of the text.
            while (from < kept.size()) {
                std::size_t nl = kept.find('\n', from);
                if (nl == std::string::npos)
                    nl = kept.size();
                const std::string line = kept.substr(from, nl - from);
                // The blank lines between a backup's paragraphs say nothing here.
                if (!line.empty())
                    std::fprintf(stderr, "%s: %s\n", one.company.c_str(), line.c_str());
                from = nl + 1;
            }
            std::fflush(stderr);
        }
        // Prints the closing line for this company, with its result word, exit code and reason.
        const std::string reason = ExitCodeReason(results[i].code);
        tell(one.company, ResultWord(results[i].summary) + ", exit code " +
                              std::to_string(ToInt(results[i].code)) +
                              (reason.empty() ? "" : " (" + reason + ")"));
    };

    if (jobs == 1) {
        for (std::size_t i = 0; i < count; ++i)
            backUp(i);
    } else {
        // Each job thread takes the next company; Ctrl-C stays with the main thread.
        EasyCurl::GlobalScope curl;
        // next++ hands each index to exactly one thread. A thread stops once the index it draws
        // reaches count.
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> threads;
        {
            // Threads created here inherit the mask with SIGINT blocked, so Ctrl-C reaches only
            // the main thread.
            BlockInterruptInScope block;
            for (std::size_t t = 0; t < jobs; ++t)
                threads.emplace_back([&, t] {
                    // Each job's connections keep their answer files in a folder of their own.
                    t_job.dataFolder = UserDataDir() + wxFILE_SEP_PATH + wxString::Format("job-%zu", t + 1);
                    for (std::size_t i; (i = next++) < count;)
                        backUp(i);
                    std::error_code ec;
                    // The job's folder is removed when the thread has finished its companies. A
                    // removal error is ignored through ec.
                    std::filesystem::remove_all(std::filesystem::path(t_job.dataFolder.utf8_string()), ec);
                });
        }
        for (auto& thread : threads)
            thread.join();
    }
    // Logged on the job threads and flushed here, after every thread has been joined.
    wxLog::FlushActive(); // messages the core logged on the job threads

    std::vector<ExitCode> codes;
    std::vector<nlohmann::ordered_json> summaries;
    for (const auto& r : results) {
        codes.push_back(r.code);
        summaries.push_back(r.summary);
    }
    // One exit code for the whole run, taken from every company's code.
    const ExitCode worst = WorstExitCode(codes);
    // A scheduled run of every company keeps each one's result, as its own schedule would.
    if (options.scheduled)
        for (const auto& summary : summaries)
            RecordScheduledRun(summary);
    // With --json, one JSON object holding the worst code and every company's summary. Otherwise
    // the aligned table goes to standard output.
    if (options.json) {
        nlohmann::ordered_json out;
        out["exitCode"] = ToInt(worst);
        out["ok"] = worst == ExitCode::Ok;
        out["companies"] = summaries;
        std::fprintf(stdout, "%s\n", out.dump().c_str());
    } else {
        std::fputs(RenderBackupTable(summaries).c_str(), stdout);
    }
    std::fflush(stdout);
    ComLog().LogMessage(wxString::Format("Command line: backup --all ends with exit code %d", ToInt(worst)));
    return worst;
}

std::FILE* MessageStream()
{
    // A job's kept stream takes precedence over the JsonOutput flag.
    if (t_job.stream)
        return t_job.stream;
    return JsonOutput() ? stderr : stdout;
}

bool& JsonOutput()
{
    // A single flag shared by all threads. RunBackupAll sets it before any job thread starts and
    // restores it only after they have been joined.
    static bool json = false;
    return json;
}

} // namespace tk::cli
