// tallykeep-cli end to end: the built executable, run as a child process with a temporary home
// whose service.ini points at the in-process sandbox.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "QboSandbox.h"
#include "schedule/Schedule.h"
#include "support/SandboxSettings.h"
#include "support/NotificationService.h"
#include "support/SecretService.h"
#include "support/TestHome.h"

namespace {

namespace fs = std::filesystem;
using tk::test::ChildResult;
using tk::test::FileExists;
using tk::test::ReadFileBytes;
using tk::test::Show;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

// The password the first authorisation protects the access file with. It goes into the password
// file, and the tests check that it never appears in the log or in any other file.
const char* const kPassword = "Sandbox-Pass1";
const std::string kCompany = qbo::kDefaultCompanyName;

// Exit codes as documented in the README and --help.
enum Exit {
    kOk = 0,
    kFailed = 1,
    kUsage = 2,
    kWrongPassword = 3,
    kPasswordFileRefused = 4,
    kUnknownCompany = 5,
    kAuthorisationNeeded = 6,
    kNetworkFailure = 7,
    kDiskFull = 8,
    kNameChanged = 9,
    // 130 is 128 plus SIGINT's number 2, the shell convention for a run ended by Ctrl-C.
    kCancelled = 130
};

// The backup's data files: its manifest and report snapshots left out.
std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // Any error ends the listing quietly, so a folder that does not exist yields an empty list
    // instead of an exception. Tests rely on this to assert that nothing was written.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.find("-Manifest-") == std::string::npos &&
            name.find("-Report-") == std::string::npos)
            files.push_back(it->path());
    }
    // Sorted so that the order does not depend on the directory's own order.
    std::sort(files.begin(), files.end());
    return files;
}

class CliEndToEnd : public ::testing::Test {
protected:
    // Each test gets a fresh sandbox with one company, and a fresh home.
    void SetUp() override { StartSandbox(qbo::SandboxOptions{}); }

    void StartSandbox(qbo::SandboxOptions options)
    {
        // The previous sandbox is destroyed before the new one is made, so two never run at once.
        m_sandbox.reset();
        // Every sandbox here is forced to the tiny company and to approve authorisations by
        // itself, whatever the caller passed.
        options.size = qbo::CompanySize::Tiny;
        options.autoApprove = true;
        m_sandbox = std::make_unique<qbo::Sandbox>(options);
        // Start must return non-zero; otherwise the test stops here.
        ASSERT_NE(m_sandbox->Start(), 0);
        const fs::path data = fs::path(m_home.path()) / ".Tallykeep";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        // service.ini in the child's data folder points the CLI at this sandbox.
        WriteFileBytes((data / "service.ini").string(), tk::test::SandboxServiceIni(*m_sandbox));
        // The CLI refuses a password file that others can read (see
        // PasswordProblemsStopBeforeAnyRequest), so the file is made 0600.
        WriteFileBytes(PasswordFile(), std::string(kPassword) + "\n");
        ::chmod(PasswordFile().c_str(), 0600);
    }

    std::string PasswordFile() const { return m_home.file("password"); }
    fs::path Output() const { return fs::path(m_home.path()) / "backups"; }
    fs::path CompanyFolder() const { return Output() / kCompany; }

    std::vector<std::string> Environment() const { return tk::test::ChildEnvironment(m_home.path()); }

    std::vector<std::string> Command(std::vector<std::string> args) const
    {
        // TK_CLI_EXE becomes argv[0], which ChildProcess also uses as the path it executes.
        args.insert(args.begin(), TK_CLI_EXE);
        return args;
    }

    ChildResult Cli(const std::vector<std::string>& args, const std::string& input = {})
    {
        // Uses Run's default timeout of 120 seconds.
        return tk::test::Run(Command(args), Environment(), input);
    }

    std::vector<std::string> BackupArgs(const std::string& format = "json") const
    {
        return {"backup",   "--company",       kCompany,          "--format",    format,
                "--output", Output().string(), "--password-file", PasswordFile()};
    }

    /// Authorises the sandbox company with the password file, as a person would paste the codes.
    void Authorise()
    {
        // The realm id is sent with leading spaces, so the CLI must trim its answers. The journal
        // is cleared afterwards, so tests see only their own requests.
        const std::string code = m_sandbox->IssueAuthorizationCode();
        const ChildResult r = Cli({"authorise", "--password-file", PasswordFile()},
                                  "  " + m_sandbox->RealmId() + "\n" + code + "\n");
        ASSERT_EQ(r.exitCode, kOk) << Show(r);
        m_sandbox->ClearJournal();
    }

    size_t ApiRequests() const
    {
        // Counts only requests to the accounting API, whose paths start with /v3/company/.
        // Authorisation and token requests are not counted.
        size_t n = 0;
        for (const auto& entry : m_sandbox->Journal())
            n += entry.path.rfind("/v3/company/", 0) == 0;
        return n;
    }

    TempDir m_home;
    std::unique_ptr<qbo::Sandbox> m_sandbox;
};

TEST_F(CliEndToEnd, HelpVersionAndUsageErrors)
{
    ChildResult r = Cli({"--help"});
    EXPECT_EQ(r.exitCode, kOk);
    EXPECT_NE(r.out.find("tallykeep-cli backup --company NAME --format xml|json|csv"), std::string::npos);
    r = Cli({"--version"});
    EXPECT_EQ(r.exitCode, kOk);
    EXPECT_NE(r.out.find("Tallykeep"), std::string::npos);
    r = Cli({"backup", "--company", kCompany});
    EXPECT_EQ(r.exitCode, kUsage);
    EXPECT_NE(r.err.find("--format"), std::string::npos);
}

TEST_F(CliEndToEnd, AuthoriseListAndBackUpACompany)
{
    // A first authorisation creates the access file with the password from the file.
    const std::string code = m_sandbox->IssueAuthorizationCode();
    // The realm id and the code are answered on standard input, in the order the CLI asks for
    // them.
    ChildResult r =
        Cli({"authorise", "--password-file", PasswordFile()}, m_sandbox->RealmId() + "\n" + code + "\n");
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_NE(r.out.find(m_sandbox->BaseUrl() + "/connect/oauth2?"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Authorised \"" + kCompany + "\""), std::string::npos) << r.out;
    // The authorisation code read from input must not be echoed.
    EXPECT_EQ(r.out.find(code), std::string::npos) << "the code must not be shown";
    EXPECT_EQ(tk::test::FileMode(m_home.file(".Tallykeep/setup.dat")), 0600);

    r = Cli({"companies"});
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_EQ(r.out, kCompany + "\n");

    r = Cli(BackupArgs("json"));
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_NE(r.out.find("Downloaded 37 of 37 backup files."), std::string::npos) << r.out;
    // Not a terminal: plain lines, one per file.
    EXPECT_NE(r.out.find("CompanyInfo saved (1 file, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Attachable page 1 saved (32 files, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    // Manifest and report files are left out, so 37 is the number of data files alone.
    const auto files = FilesIn(CompanyFolder());
    ASSERT_EQ(files.size(), 37u);
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        EXPECT_EQ(name.rfind(kCompany + "-", 0), 0u) << name;
        EXPECT_EQ(file.extension(), ".json") << name;
        EXPECT_TRUE(nlohmann::json::accept(ReadFileBytes(file.string()))) << name;
        EXPECT_EQ(tk::test::FileMode(file.string()), 0600) << name;
    }
    EXPECT_EQ(tk::test::FileMode(CompanyFolder().string()), 0700) << "the backup made the company folder";
    std::vector<std::string> queried, counted;
    // Splits the journal into count queries and other queries. Requests without any query text are
    // in neither list.
    for (const auto& entry : m_sandbox->Journal()) {
        if (entry.query.rfind("select count(*)", 0) == 0)
            counted.push_back(entry.query);
        else if (!entry.query.empty())
            queried.push_back(entry.query);
    }
    ASSERT_EQ(queried.size(), 36u) << ::testing::PrintToString(queried);
    EXPECT_EQ(queried.front().rfind("select * from Customer", 0), 0u) << queried.front();
    // Every type but Preferences is counted once: its count agrees with the records saved.
    EXPECT_EQ(counted.size(), 35u) << ::testing::PrintToString(counted);
    EXPECT_NE(r.out.find("\nVerified: "), std::string::npos) << r.out;
    const std::string log = ReadFileBytes(m_home.file(".Tallykeep/Tallykeep.log"));
    // The log quotes the company name with doubled quotation marks, and the password must appear
    // nowhere in it.
    EXPECT_NE(log.find("Command line: backup \"\"" + kCompany + "\"\""), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(CliEndToEnd, EveryFormatWritesItsFilesIntoTheDefaultFolderToo)
{
    Authorise();
    const struct {
        std::vector<std::string> extra;
        const char* format;
        const char* extension;
    } cases[] = {{{"--raw"}, "xml", ".xml"}, {{}, "csv", ".csv"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"backup", "--company",       kCompany,      "--format",
                                         c.format, "--password-file", PasswordFile()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ChildResult r = Cli(args);
        ASSERT_EQ(r.exitCode, kOk) << Show(r);
    }
    // Without --output the desktop application's folder is used: Tallykeep in the documents folder.
    fs::path folder;
    // Looks anywhere under the temporary home for a folder named after the company whose parent is
    // named Tallykeep. The last such folder found wins.
    for (const auto& entry : fs::recursive_directory_iterator(m_home.path()))
        if (entry.is_directory() && entry.path().filename() == kCompany &&
            entry.path().parent_path().filename() == "Tallykeep")
            folder = entry.path();
    ASSERT_FALSE(folder.empty());
    int xml = 0, csv = 0;
    for (const auto& file : FilesIn(folder)) {
        xml += file.extension() == ".xml";
        csv += file.extension() == ".csv";
    }
    EXPECT_EQ(xml, 37);
    EXPECT_EQ(csv, 37);
}

TEST_F(CliEndToEnd, PasswordProblemsStopBeforeAnyRequest)
{
    Authorise();
    // Readable by others: refused, whatever it holds.
    ::chmod(PasswordFile().c_str(), 0644);
    ChildResult r = Cli(BackupArgs());
    EXPECT_EQ(r.exitCode, kPasswordFileRefused) << Show(r);
    EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;

    ::chmod(PasswordFile().c_str(), 0600);
    WriteFileBytes(PasswordFile(), "Wrong-Pass1\n");
    r = Cli(BackupArgs());
    EXPECT_EQ(r.exitCode, kWrongPassword) << Show(r);
    EXPECT_NE(r.err.find("wrong access-file password"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Wrong-Pass1"), std::string::npos);

    // No password file and no terminal (the child has its own session): nothing to wait for.
    r = Cli({"backup", "--company", kCompany, "--format", "json", "--output", Output().string()});
    EXPECT_EQ(r.exitCode, kUsage) << Show(r);
    EXPECT_NE(r.err.find("--password-file"), std::string::npos) << r.err;

    // None of the three refused runs reached the accounting API, and no data file was written.
    EXPECT_EQ(ApiRequests(), 0u);
    EXPECT_TRUE(FilesIn(CompanyFolder()).empty());
}

TEST_F(CliEndToEnd, OutputFolderIsMadeWithItsMissingParents)
{
    Authorise();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path nested = fs::path(m_home.path()) / "archive" / "nightly" / "qbo";
    std::vector<std::string> args = BackupArgs("json");
    // Replaces the value that follows "--output", which BackupArgs always includes.
    args[std::find(args.begin(), args.end(), "--output") - args.begin() + 1] = nested.string();
    ChildResult r = Cli(args);
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_EQ(FilesIn(nested / kCompany).size(), 37u);

    // A file where a folder should be: refused with the reason, the file left as it was.
    const fs::path blocked = fs::path(m_home.path()) / "occupied";
    // A plain file stands where a parent folder of the output must go, so the output folder cannot
    // be made.
    WriteFileBytes(blocked.string(), "not a folder");
    args[std::find(args.begin(), args.end(), "--output") - args.begin() + 1] = (blocked / "qbo").string();
    r = Cli(args);
    EXPECT_EQ(r.exitCode, kFailed) << Show(r);
    EXPECT_NE(r.err.find("cannot create the output folder " + (blocked / "qbo").string() + ": "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(blocked.string()), "not a folder");
}

TEST_F(CliEndToEnd, AScheduledRunIsKeptForTheDesktopAndItsFailureShownThere)
{
    Authorise();
    ASSERT_FALSE(HasFatalFailure());
    // The desktop of the test: a keyring and a notification service on a session bus of its own.
    tk::test::TempDir desktop;
    tk::test::SecretServiceSession session(desktop.path());
    ASSERT_TRUE(session.Ok()) << session.Error();
    tk::test::NotificationService notifications(session.Address());
    ASSERT_TRUE(notifications.Ok()) << notifications.Error();
    std::vector<std::string> env = Environment();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.Address());
    // The lambda captures env by reference, so changing env.back() later redirects every later
    // run.
    auto cli = [&](const std::vector<std::string>& args) { return tk::test::Run(Command(args), env, {}); };
    const std::vector<std::string> scheduled = {
        "backup",     "--company", kCompany,          "--format",
        "json",       "--output",  Output().string(), "--password-from-keyring",
        "--scheduled"};
    const std::string record =
        (fs::path(m_home.path()) / ".Tallykeep" / "Scheduled" / (tk::schedule::Instance(kCompany) + ".json"))
            .string();
    // Records an expectation failure when the record is missing, and then reads an empty string.
    // The ASSERT_TRUE on the result stops the test in that case.
    auto lastRun = [&] {
        EXPECT_TRUE(FileExists(record)) << record;
        return tk::schedule::ReadRun(FileExists(record) ? ReadFileBytes(record) : "");
    };

    ChildResult r = cli({"password", "store", "--password-file", PasswordFile()});
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    r = cli(scheduled);
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    auto run = lastRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->company, kCompany);
    EXPECT_TRUE(run->ok);
    EXPECT_TRUE(run->verified);
    EXPECT_EQ(tk::test::FileMode(record), 0600);
    EXPECT_TRUE(notifications.Received().empty()); // a good night is not announced

    // The keyring no longer holds the password: the run fails, the desktop is told.
    ASSERT_EQ(cli({"password", "forget"}).exitCode, kOk);
    r = cli(scheduled);
    EXPECT_EQ(r.exitCode, kPasswordFileRefused) << Show(r);
    run = lastRun();
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->ok);
    EXPECT_EQ(run->exitCode, kPasswordFileRefused);
    const auto received = notifications.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app, "Tallykeep");
    EXPECT_EQ(received[0].summary, "Tallykeep: the nightly backup of " + kCompany + " failed");
    EXPECT_EQ(received[0].urgency, 2);

    // No desktop at all: the failure is still kept, and standard error says why nothing was shown.
    env.back() = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + desktop.path() + "/no-bus";
    // The old record is removed, so finding one afterwards proves this run wrote it.
    fs::remove(record);
    r = cli(scheduled);
    EXPECT_EQ(r.exitCode, kPasswordFileRefused) << Show(r);
    EXPECT_NE(r.err.find("no desktop notification of the failure"), std::string::npos) << r.err;
    run = lastRun();
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->ok);
    // Still one notification: nothing reached the service this time.
    EXPECT_EQ(notifications.Received().size(), 1u);
}

TEST_F(CliEndToEnd, ThePasswordKeptInTheDesktopKeyringRunsABackup)
{
    Authorise();
    ASSERT_FALSE(HasFatalFailure());
    // A real Secret Service on a bus of the test's own; the children find it as a session's programs do.
    tk::test::TempDir keyringHome;
    tk::test::SecretServiceSession session(keyringHome.path());
    ASSERT_TRUE(session.Ok()) << session.Error();
    std::vector<std::string> env = Environment();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.Address());
    auto cli = [&](const std::vector<std::string>& args) { return tk::test::Run(Command(args), env, {}); };

    // Nothing has been stored in the keyring yet, so the run is refused with a hint.
    ChildResult r = cli({"backup", "--company", kCompany, "--format", "json", "--output", Output().string(),
                         "--password-from-keyring"});
    EXPECT_EQ(r.exitCode, kPasswordFileRefused) << Show(r);
    EXPECT_NE(r.err.find("run 'tallykeep-cli password store' first"), std::string::npos) << r.err;

    // A wrong password is not kept.
    const std::string wrongFile = m_home.file("wrong-password");
    WriteFileBytes(wrongFile, "Not-The-Password1\n");
    ::chmod(wrongFile.c_str(), 0600);
    r = cli({"password", "store", "--password-file", wrongFile});
    EXPECT_EQ(r.exitCode, kWrongPassword) << Show(r);

    r = cli({"password", "store", "--password-file", PasswordFile()});
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_NE(r.out.find("now kept in the desktop keyring"), std::string::npos) << r.out;
    // The password file goes; the backup runs from the keyring alone.
    std::filesystem::remove(PasswordFile());
    std::filesystem::remove(wrongFile);
    r = cli({"backup", "--company", kCompany, "--format", "json", "--output", Output().string(),
             "--password-from-keyring"});
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_EQ(FilesIn(CompanyFolder()).size(), 37u);
    // Not in a file of the user's, the keyring's own files included (they are encrypted).
    for (const std::string& folder : {m_home.path(), keyringHome.path()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(ReadFileBytes(entry.path().string()).find(kPassword), std::string::npos)
                    << entry.path();
            }
        }
    }

    r = cli({"password", "forget"});
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_NE(r.out.find("removed from the desktop keyring"), std::string::npos) << r.out;
    r = cli({"backup", "--company", kCompany, "--format", "json", "--output", Output().string(),
             "--password-from-keyring"});
    EXPECT_EQ(r.exitCode, kPasswordFileRefused) << Show(r);

    // No keyring to reach at all: said so, nothing asked of QuickBooks.
    env.back() = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + keyringHome.path() + "/no-bus";
    m_sandbox->ClearJournal();
    r = cli({"backup", "--company", kCompany, "--format", "json", "--output", Output().string(),
             "--password-from-keyring"});
    EXPECT_EQ(r.exitCode, kPasswordFileRefused) << Show(r);
    EXPECT_NE(r.err.find("desktop keyring cannot be reached"), std::string::npos) << r.err;
    EXPECT_EQ(ApiRequests(), 0u);
}

TEST_F(CliEndToEnd, JsonPrintsOneSummaryForMonitoring)
{
    Authorise();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> args = BackupArgs("json");
    args.push_back("--json");
    ChildResult r = Cli(args);
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    // Standard output is the summary alone; the progress lines went to standard error.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    const auto summary = nlohmann::json::parse(r.out);
    EXPECT_EQ(summary["exitCode"], 0);
    EXPECT_EQ(summary["ok"], true);
    EXPECT_EQ(summary["verified"], true);
    EXPECT_EQ(summary["filesWritten"], 37);
    EXPECT_EQ(summary["filesExpected"], 37);
    EXPECT_EQ(summary["kind"], "full");
    EXPECT_EQ(summary["complete"], true);
    EXPECT_GT(summary["records"].get<long>(), 0);
    // 17 characters, the length of a stamp such as "2020-01-01-000000": 4 + 1 + 2 + 1 + 2 + 1 + 6.
    EXPECT_EQ(summary["stamp"].get<std::string>().size(), 17u);
    EXPECT_NE(summary["verdict"].get<std::string>().rfind("Verified: ", 0), std::string::npos);
    EXPECT_NE(r.err.find("CompanyInfo saved"), std::string::npos) << r.err;

    // A run that cannot connect still says so in one summary, with its exit code.
    args[std::find(args.begin(), args.end(), "--company") - args.begin() + 1] = "No Such Company";
    r = Cli(args);
    EXPECT_EQ(r.exitCode, kUnknownCompany) << Show(r);
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    const auto failed = nlohmann::json::parse(r.out);
    EXPECT_EQ(failed["exitCode"], kUnknownCompany);
    EXPECT_EQ(failed["ran"], false);
    EXPECT_EQ(failed["ok"], false);
}

TEST_F(CliEndToEnd, AuthoriseWithoutAnswersStoresNothing)
{
    // End of input where the company id is asked counts as cancelling the question.
    ChildResult r = Cli({"authorise", "--password-file", PasswordFile()});
    EXPECT_EQ(r.exitCode, kCancelled) << Show(r);
    EXPECT_NE(r.err.find("nothing was stored"), std::string::npos) << r.err;
    r = Cli({"companies"});
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    // An empty company list shows that nothing reached the access file.
    EXPECT_EQ(r.out, "");
}

TEST_F(CliEndToEnd, UnknownCompany)
{
    ChildResult r = Cli({"companies"});
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tallykeep-cli authorise"), std::string::npos) << r.err;

    r = Cli(BackupArgs());
    EXPECT_EQ(r.exitCode, kUnknownCompany) << Show(r);
    EXPECT_NE(r.err.find("authorise"), std::string::npos) << r.err;

    Authorise();
    r = Cli({"backup", "--company", "Nobody Ltd", "--format", "xml", "--password-file", PasswordFile()});
    EXPECT_EQ(r.exitCode, kUnknownCompany) << Show(r);
    EXPECT_NE(r.err.find("\"Nobody Ltd\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kCompany), std::string::npos) << "lists the stored companies: " << r.err;
}

TEST_F(CliEndToEnd, ExpiredAuthorisationAsksToAuthoriseWithoutWaiting)
{
    Authorise();
    // Only the refresh tokens expire, so the CLI must ask for authorisation instead of trying to
    // connect.
    m_sandbox->ExpireRefreshTokens();
    const ChildResult r = Cli(BackupArgs());
    EXPECT_EQ(r.exitCode, kAuthorisationNeeded) << Show(r);
    EXPECT_NE(r.err.find("tallykeep-cli authorise"), std::string::npos) << r.err;
    EXPECT_EQ(ApiRequests(), 0u);
}

TEST_F(CliEndToEnd, NetworkFailureWhileConnectingAndDuringTheBackup)
{
    Authorise();
    // With the sandbox stopped, the failure happens while connecting.
    m_sandbox->Stop();
    ChildResult r = Cli(BackupArgs());
    EXPECT_EQ(r.exitCode, kNetworkFailure) << Show(r);
    EXPECT_NE(r.err.find("network failure"), std::string::npos) << r.err;

    // The restarted sandbox is a new one, so the company must be authorised again.
    StartSandbox(qbo::SandboxOptions{});
    Authorise();
    qbo::Fault reset;
    reset.kind = qbo::FaultKind::ConnectionReset;
    reset.entity = "Invoice";
    reset.count = 0;
    // The reset is tied to Invoice, so the files saved before it stay written. Four of them are
    // expected.
    m_sandbox->InjectFault(reset);
    r = Cli(BackupArgs());
    EXPECT_EQ(r.exitCode, kNetworkFailure) << Show(r);
    EXPECT_NE(r.err.find("Downloaded 4 of 37 backup files."), std::string::npos) << r.err;
}

TEST_F(CliEndToEnd, ThrottlingKeepsWaitingAndSaysSo)
{
    Authorise();
    qbo::Fault throttle;
    throttle.kind = qbo::FaultKind::Throttle;
    throttle.entity = "Customer";
    throttle.count = 2;
    // Customer requests are throttled twice; the CLI keeps waiting and finishes the backup.
    m_sandbox->InjectFault(throttle);
    const ChildResult r = Cli(BackupArgs());
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_NE(r.out.find("Throttled by QuickBooks, waiting..."), std::string::npos) << r.out;
    EXPECT_EQ(FilesIn(CompanyFolder()).size(), 37u);
}

TEST_F(CliEndToEnd, ChangedCompanyNameIsDeclinedUnlessAccepted)
{
    Authorise();
    m_sandbox->RenameCompany("Renamed Ltd");
    ChildResult r = Cli(BackupArgs());
    EXPECT_EQ(r.exitCode, kNameChanged) << Show(r);
    EXPECT_NE(r.err.find("--accept-new-name"), std::string::npos) << r.err;
    // The name QuickBooks now reports is shown on standard output.
    EXPECT_NE(r.out.find("Received: Renamed Ltd"), std::string::npos) << r.out;

    auto args = BackupArgs();
    args.push_back("--accept-new-name");
    r = Cli(args);
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_EQ(FilesIn(Output() / "Renamed Ltd").size(), 37u);
    r = Cli({"companies"});
    EXPECT_NE(r.out.find("Renamed Ltd\n"), std::string::npos) << r.out;
}

TEST_F(CliEndToEnd, CtrlCFinishesTheCurrentFileAndExitsWithItsOwnCode)
{
    Authorise();
    // 150 ms on every request slows the backup enough for a signal to arrive in the middle of it.
    m_sandbox->SetLatency(std::chrono::milliseconds(150));
    tk::test::ChildProcess child(Command(BackupArgs()), Environment());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until at least three data files exist, or at most 60 seconds.
    while (FilesIn(CompanyFolder()).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Only the child's pid is signalled; the test process keeps its own SIGINT handling.
    child.Signal(SIGINT);
    const ChildResult r = child.Wait();
    EXPECT_EQ(r.exitCode, kCancelled) << Show(r);
    EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
    const auto files = FilesIn(CompanyFolder());
    EXPECT_GE(files.size(), 3u);
    EXPECT_LT(files.size(), 37u);
    // Every file on disk must be whole JSON, so the file being written at the signal was either
    // finished or not left behind.
    for (const auto& file : files)
        EXPECT_TRUE(nlohmann::json::accept(ReadFileBytes(file.string()))) << "cut short: " << file;
    // The count the CLI reports must equal the files actually on disk.
    EXPECT_NE(r.err.find("Downloaded " + std::to_string(files.size()) + " of 37 backup files."),
              std::string::npos)
        << r.err;
}

TEST_F(CliEndToEnd, AMissingAttachmentFileMakesTheBackupIncompleteUnlessFilesAreOff)
{
    Authorise();
    std::vector<qbo::AttachmentInfo> files;
    for (const auto& a : m_sandbox->Attachments())
        if (a.hasFile)
            files.push_back(a);
    ASSERT_GE(files.size(), 2u);
    // Makes the file host answer "not found" for the first attachment that has a file. The other
    // attachments still download.
    qbo::Fault missing(qbo::FaultKind::NotFound, 0);
    missing.scope = qbo::FaultScope::FileHost;
    missing.id = files[0].id;
    m_sandbox->InjectFault(missing);

    ChildResult r = Cli(BackupArgs("xml"));
    EXPECT_EQ(r.exitCode, kFailed) << Show(r);
    EXPECT_NE(
        r.err.find(
            "the backup is incomplete: Downloaded 37 of 37 backup files. The backup is incomplete: 1 of " +
            std::to_string(files.size()) + " attachment files were not saved."),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Attachment file not saved: " + files[0].fileName + " ("), std::string::npos)
        << r.err;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(CompanyFolder()))
        if (entry.is_directory())
            folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_NE(folders[0].filename().string().find(kCompany + "-Attachments-"), std::string::npos);
    // The attachments folder holds every file-backed attachment but the one that failed.
    EXPECT_EQ(FilesIn(folders[0]).size(), files.size() - 1);

    // Without attachment files the same company backs up completely, asking for no file.
    fs::remove_all(CompanyFolder());
    m_sandbox->ClearJournal();
    auto args = BackupArgs("xml");
    args.push_back("--no-attachments");
    r = Cli(args);
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_NE(r.out.find("Downloaded 37 of 37 backup files."), std::string::npos) << r.out;
    EXPECT_EQ(FilesIn(CompanyFolder()).size(), 37u);
    for (const auto& entry : fs::directory_iterator(CompanyFolder()))
        EXPECT_FALSE(entry.is_directory()) << entry.path();
    // With --no-attachments, every journal entry must be an API, OAuth or well-known request, so
    // no file was asked of the file host.
    for (const auto& entry : m_sandbox->Journal())
        EXPECT_TRUE(entry.path.rfind("/v3/", 0) == 0 || entry.path.find("oauth") != std::string::npos ||
                    entry.path.find("well-known") != std::string::npos)
            << entry.target;
}

TEST_F(CliEndToEnd, FullDiskHasItsOwnExitCode)
{
    Authorise();
    // A private mount namespace with a tiny file system over the output folder.
    if (::system("command -v unshare >/dev/null 2>&1 && unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot create a mount namespace here (unshare -rm)";
    fs::create_directories(Output());
    // Mounts a 24 KiB tmpfs over the output folder inside the namespace only, so the host's folder
    // is untouched. Each argument is wrapped in single quotes for the shell, and exec replaces the
    // shell, so the exit code is the CLI's own.
    std::string command = "mount -t tmpfs -o size=24k tmpfs '" + Output().string() + "' && exec";
    for (const auto& arg : Command(BackupArgs()))
        command += " '" + arg + "'";
    // -r maps the caller to root inside a new user namespace, which permits the mount; -m gives
    // the child a private mount namespace.
    const ChildResult r = tk::test::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", command}, Environment());
    EXPECT_EQ(r.exitCode, kDiskFull) << Show(r);
    EXPECT_NE(r.err.find("disk is full"), std::string::npos) << r.err;
}

} // namespace

TEST_F(CliEndToEnd, RebuildMakesAVerifiedFullBackupAndRefusesADamagedChain)
{
    Authorise();
    ChildResult r = Cli(BackupArgs("json"));
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    std::string stamp;
    for (const auto& entry : fs::directory_iterator(CompanyFolder())) {
        const std::string name = entry.path().filename().string();
        // "-Manifest-" is 10 characters, so the 17-character stamp starts right after the company
        // name plus 10.
        if (name.rfind(std::string(kCompany) + "-Manifest-", 0) == 0)
            stamp = name.substr(std::string(kCompany).size() + 10, 17);
    }
    ASSERT_EQ(stamp.size(), 17u);
    const std::vector<std::string> rebuild = {"rebuild", "--company", kCompany,         "--at",
                                              stamp,     "--output",  Output().string()};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = rebuild;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };

    r = Cli(with({"--format", "json"}));
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    // Without --into, the rebuild goes into a folder next to the company's, named after the
    // company and the stamp.
    const fs::path into = Output() / (std::string(kCompany) + " (rebuilt " + stamp + ")");
    EXPECT_NE(r.out.find("\n  verified: "), std::string::npos) << Show(r);
    EXPECT_NE(r.out.find(into.string()), std::string::npos) << Show(r);
    // A structured page rebuilds as itself, but for the answer's time.
    auto withoutTime = [](const std::string& text) {
        const std::size_t at = text.find("\"time\" : ");
        return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find('\n', at));
    };
    const std::string page = std::string(kCompany) + "-Customer-" + stamp + "-1.json";
    EXPECT_EQ(withoutTime(ReadFileBytes((into / page).string())),
              withoutTime(ReadFileBytes((CompanyFolder() / page).string())));

    struct Case {
        std::vector<std::string> extra;
        int exitCode;
        std::string message;
    };
    // The first case reuses the folder the rebuild above just filled. The xml case fails because
    // this backup was saved as JSON. The csv case goes into a new folder and succeeds.
    const std::vector<Case> cases = {
        {{"--format", "json"}, 1, "is not empty"},
        {{"--format", "xml", "--into", m_home.file("x")}, 10, "holds no xml answers"},
        {{"--format", "csv", "--into", m_home.file("c")}, 0, ""},
    };
    for (const Case& c : cases) {
        r = Cli(with(c.extra));
        EXPECT_EQ(r.exitCode, c.exitCode) << Show(r);
        // An empty message is found at position 0 of any text, so the csv case checks only the
        // exit code.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << Show(r);
    }
    r = Cli({"rebuild", "--company", kCompany, "--at", "2020-01-01-000000", "--format", "json", "--output",
             Output().string()});
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_NE(r.err.find("there is no backup 2020-01-01-000000"), std::string::npos) << Show(r);
    // A stamp with path separators is refused as a usage error before any file is read.
    r = Cli({"rebuild", "--company", kCompany, "--at", "../../x", "--format", "json", "--output",
             Output().string()});
    EXPECT_EQ(r.exitCode, 2) << Show(r);
    EXPECT_NE(r.err.find("--at needs a backup time stamp"), std::string::npos) << Show(r);

    const std::string pagePath = (CompanyFolder() / page).string();
    std::string bytes = ReadFileBytes(pagePath);
    bytes[bytes.find("\"Id\"") + 1] = 'X';
    WriteFileBytes(pagePath, bytes);
    r = Cli(with({"--format", "json", "--into", m_home.file("after-damage")}));
    EXPECT_EQ(r.exitCode, 10) << Show(r);
    EXPECT_NE(r.err.find("is damaged: " + page), std::string::npos) << Show(r);
    // A damaged chain is refused before the target folder is created.
    EXPECT_FALSE(fs::exists(m_home.file("after-damage")));
}

TEST_F(CliEndToEnd, RestoreComparesByIdWithoutWritingAndAsksBeforeItWrites)
{
    Authorise();
    ChildResult r = Cli(BackupArgs("json"));
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    // Returns the stamp of the first manifest whose stamp differs from not_. With an empty not_,
    // any manifest matches.
    auto stampOf = [&](const std::string& not_) {
        for (const auto& entry : fs::directory_iterator(CompanyFolder())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(std::string(kCompany) + "-Manifest-", 0) == 0 &&
                name.substr(std::string(kCompany).size() + 10, 17) != not_)
                return name.substr(std::string(kCompany).size() + 10, 17);
        }
        return std::string();
    };
    const std::string stamp = stampOf("");
    ASSERT_EQ(stamp.size(), 17u);
    auto restore = [&](const std::string& from, std::vector<std::string> extra) {
        std::vector<std::string> args = {"restore",     "--company", kCompany,          "--from",
                                         from,          "--output",  Output().string(), "--password-file",
                                         PasswordFile()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    };
    // What a restore may ask: queries of records by Id (inactive list records included, 100 Ids at
    // most) and the preferences, never a write.
    auto onlyIdReads = [&]() {
        const std::set<std::string> lists = {"Account",  "Term",   "PaymentMethod", "Class", "Department",
                                             "Customer", "Vendor", "Employee",      "Item"};
        int reads = 0;
        for (const auto& entry : m_sandbox->Journal()) {
            if (entry.path.rfind("/v3/company/", 0) != 0 ||
                entry.path.find("/companyinfo/") != std::string::npos)
                continue;
            EXPECT_EQ(entry.method, "GET") << entry.target;
            if (entry.query.empty() || entry.query == "select * from Preferences")
                continue;
            ++reads;
            std::istringstream words(entry.query);
            std::string select, star, from, entity;
            words >> select >> star >> from >> entity;
            EXPECT_NE(entry.query.find(" where Id in ('"), std::string::npos) << entry.query;
            EXPECT_EQ(entry.query.find("Active in (true,false)") != std::string::npos,
                      lists.count(entity) == 1)
                << entry.query;
            EXPECT_LE(std::count(entry.query.begin(), entry.query.end(), ','),
                      99 + (lists.count(entity) ? 1 : 0))
                << entry.query;
        }
        return reads;
    };

    m_sandbox->ClearJournal();
    r = restore(stamp, {"--dry-run"});
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_NE(r.out.find("Nothing to restore: the "), std::string::npos) << Show(r);
    EXPECT_GT(onlyIdReads(), 0);

    // A few days of the company's life: records edited, deleted and made inactive since the backup.
    m_sandbox->AdvanceDays(3);
    m_sandbox->ClearJournal();
    r = restore(stamp, {"--dry-run"});
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_NE(r.out.find("Type "), std::string::npos) << Show(r);
    EXPECT_NE(r.out.find(" update "), std::string::npos) << Show(r);
    EXPECT_NE(r.out.find("Dry run: nothing was written."), std::string::npos) << Show(r);
    // The count is not needed here; the expectations inside still check each request.
    onlyIdReads();

    // Without a terminal to confirm on and without --yes, nothing is asked of QuickBooks at all.
    m_sandbox->ClearJournal();
    r = restore(stamp, {});
    EXPECT_EQ(r.exitCode, kUsage) << Show(r);
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << Show(r);
    EXPECT_EQ(ApiRequests(), 0u);

    // An XML backup cannot be restored from, and says why.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // a stamp of its own
    r = Cli(BackupArgs("xml"));
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    const std::string xmlStamp = stampOf(stamp);
    ASSERT_EQ(xmlStamp.size(), 17u);
    r = restore(xmlStamp, {"--dry-run"});
    EXPECT_EQ(r.exitCode, kFailed) << Show(r);
    EXPECT_NE(r.err.find("was saved as xml: a restore sends records as JSON"), std::string::npos) << Show(r);
}

// ---- backup --all ---------------------------------------------------------------------------

class CliBackupAll : public CliEndToEnd {
protected:
    // Empty: each test starts its own sandbox of several companies.
    void SetUp() override {}

    /// A sandbox of `n` companies, every one authorised into the access file (in realm order).
    void StartCompanies(int n)
    {
        qbo::SandboxOptions options;
        options.companies = n;
        StartSandbox(options);
        // Authorises each realm in turn through standard input, so the access file holds the
        // companies in realm order.
        for (const std::string& realm : m_sandbox->RealmIds()) {
            const std::string code = m_sandbox->IssueAuthorizationCode({}, realm);
            const ChildResult r =
                Cli({"authorise", "--password-file", PasswordFile()}, realm + "\n" + code + "\n");
            ASSERT_EQ(r.exitCode, kOk) << Show(r);
        }
        m_sandbox->ClearJournal();
    }

    std::string Name(size_t i) const { return m_sandbox->CompanyName(m_sandbox->RealmIds().at(i)); }

    ChildResult All(const fs::path& output, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"backup",   "--all",         "--format",        "json",
                                         "--output", output.string(), "--password-file", PasswordFile()};
        args.insert(args.end(), more.begin(), more.end());
        return Cli(args);
    }

    /// Refresh-token exchanges the sandbox answered since the journal was cleared.
    size_t Refreshes() const
    {
        size_t n = 0;
        for (const auto& entry : m_sandbox->Journal())
            n += entry.path == "/oauth2/v1/tokens/bearer" && entry.status == 200 &&
                 entry.body.find("grant_type=refresh_token") != std::string::npos;
        return n;
    }

    /// The JSON text with each signed address's query ("?Expires=...&Signature=...", which ends
    /// the address) cut off up to the string's closing quote.
    static std::string WithoutSignatures(std::string text)
    {
        for (size_t at = text.find("?Expires="); at != std::string::npos; at = text.find("?Expires=", at))
            text.erase(at, text.find('"', at) - at);
        return text;
    }

    /// Every data file of a company's backup by its name without the time stamp, with its JSON
    /// less what differs from run to run: the answer's own time and the file host's signed
    /// addresses.
    static std::map<std::string, nlohmann::json> Backup(const fs::path& folder)
    {
        std::map<std::string, nlohmann::json> out;
        for (const auto& file : FilesIn(folder)) {
            std::string name = file.filename().string();
            // Erases the first "-20" and the 17 characters after it. For example,
            // "X-Customer-2020-01-01-000000-1.json" becomes "X-Customer-1.json".
            const auto stamp = name.find("-20");
            if (stamp != std::string::npos)
                name.erase(stamp, 18);
            nlohmann::json doc =
                nlohmann::json::parse(WithoutSignatures(ReadFileBytes(file.string())), nullptr, false);
            if (doc.is_object())
                doc.erase("time");
            out[name] = doc;
        }
        return out;
    }
};

TEST_F(CliBackupAll, OneJobAndFourJobsBackUpEveryCompanyAlikeAndKeepEveryRotatedToken)
{
    StartCompanies(4);
    ChildResult r = Cli({"companies"});
    ASSERT_EQ(r.out, Name(0) + "\n" + Name(1) + "\n" + Name(2) + "\n" + Name(3) + "\n") << Show(r);

    // Expired access tokens make every backup refresh, and each refresh retires the stored
    // refresh token: each job must store its new one without losing the others'.
    m_sandbox->ExpireAccessTokens();
    r = All(Output() / "one", {"--jobs", "1"});
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    m_sandbox->ExpireAccessTokens();
    m_sandbox->ClearJournal();
    r = All(Output() / "four", {"--jobs", "4"});
    ASSERT_EQ(r.exitCode, kOk) << Show(r);
    // At least one refresh for each of the four companies, all in the same run.
    EXPECT_GE(Refreshes(), 4u);

    // The table: a header, then each company in the access file's order.
    std::istringstream table(r.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(table, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    EXPECT_EQ(rows[0].rfind("Company", 0), 0u) << r.out;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i + 1].rfind(Name(i) + "  ", 0), 0u) << r.out;
        EXPECT_NE(rows[i + 1].find(" complete "), std::string::npos) << rows[i + 1];
        EXPECT_NE(rows[i + 1].find(" 37/37 "), std::string::npos) << rows[i + 1];
        // The last column is the company's exit code, 0 for each one here.
        EXPECT_EQ(rows[i + 1].substr(rows[i + 1].size() - 2), " 0") << rows[i + 1];
        // One line when each company starts and one when it ends, whole lines even at once.
        EXPECT_NE(r.err.find(Name(i) + ": started\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(Name(i) + ": complete, exit code 0\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(Name(i) + ": Downloaded 37 of 37 backup files.\n"), std::string::npos) << r.err;
    }
    std::set<std::string> customers;
    for (size_t i = 0; i < 4; ++i) {
        const auto one = Backup(Output() / "one" / Name(i));
        const auto four = Backup(Output() / "four" / Name(i));
        ASSERT_EQ(one.size(), 37u) << Name(i);
        for (const auto& [name, doc] : one) {
            // Each file of the one-job run must be in the four-job run with the same content.
            EXPECT_TRUE(four.count(name) && four.at(name) == doc) << name;
            if (name.find("-Customer-") != std::string::npos)
                customers.insert(doc.dump());
        }
        EXPECT_EQ(four.size(), 37u) << Name(i);
    }
    // Four different Customer files show that each company's records stayed its own.
    EXPECT_EQ(customers.size(), 4u) << "each company's own records";

    // Every company still connects with what the access file holds: no authorisation needed.
    m_sandbox->ExpireAccessTokens();
    // Backs up again with every company's access token expired. This succeeds only if each rotated
    // refresh token was kept.
    r = All(Output() / "again", {"--jobs", "4", "--json"});
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
}

TEST_F(CliBackupAll, OneFailingCompanyLeavesTheOthersCompleteAndGivesItsExitCode)
{
    StartCompanies(3);
    m_sandbox->RenameCompany("Renamed in QuickBooks", m_sandbox->RealmIds()[1]);
    // The access file still holds the old name, and results and messages are given under it.
    const std::string second = "Sandbox Company_US_2"; // as the access file knows it

    // Run as a nightly schedule of every company: each company's result is kept for the desktop.
    ChildResult r = All(Output(), {"--jobs", "3", "--json", "--scheduled"});
    EXPECT_EQ(r.exitCode, kNameChanged) << Show(r);
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["exitCode"], kNameChanged);
    EXPECT_EQ(doc["ok"], false);
    ASSERT_EQ(doc["companies"].size(), 3u);
    const std::string names[] = {"Sandbox Company_US_1", second, "Sandbox Company_US_3"};
    const int codes[] = {kOk, kNameChanged, kOk};
    for (size_t i = 0; i < 3; ++i) {
        const auto& c = doc["companies"][i];
        EXPECT_EQ(c["company"], names[i]);
        EXPECT_EQ(c["exitCode"], codes[i]) << c.dump();
        // "ran" is false for the company stopped by the name check.
        EXPECT_EQ(c["ran"], codes[i] == kOk) << c.dump();
        if (codes[i] == kOk) {
            EXPECT_EQ(c["filesWritten"], 37);
            EXPECT_EQ(c["complete"], true);
        }
    }
    // Its messages name it, each on a line of its own.
    EXPECT_NE(r.err.find(second + ": tallykeep-cli: QuickBooks now reports another name"), std::string::npos)
        << r.err;
    for (size_t i = 0; i < 3; ++i) {
        const fs::path record = fs::path(m_home.path()) / ".Tallykeep" / "Scheduled" /
                                (tk::schedule::Instance(names[i]) + ".json");
        const auto run =
            tk::schedule::ReadRun(FileExists(record.string()) ? ReadFileBytes(record.string()) : "");
        ASSERT_TRUE(run) << record;
        EXPECT_EQ(run->exitCode, codes[i]) << names[i];
        EXPECT_EQ(run->ok, codes[i] == kOk) << names[i];
    }

    // The same as a table, one job at a time.
    r = All(Output() / "table", {"--jobs", "1"});
    EXPECT_EQ(r.exitCode, kNameChanged) << Show(r);
    EXPECT_NE(r.out.find(second + "  failed "), std::string::npos) << r.out;
    // The failing company's row ends with its exit code, 9, and a short reason.
    EXPECT_NE(r.out.find(" 9 company name changed\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(Output() / "table" / "Sandbox Company_US_3"));
    // The company refused before it ran gets no folder, while the others still back up.
    EXPECT_FALSE(fs::exists(Output() / "table" / second));

    // Accepting the new name lets every company through.
    r = All(Output() / "accepted", {"--jobs", "2", "--accept-new-name"});
    EXPECT_EQ(r.exitCode, kOk) << Show(r);
    EXPECT_TRUE(fs::exists(Output() / "accepted" / "Renamed in QuickBooks"));
}

TEST_F(CliBackupAll, ThePasswordIsCheckedOnceBeforeAnyCompany)
{
    StartCompanies(2);
    // With a wrong password, the run ends before any company: nothing is printed on standard
    // output and no API request is made.
    WriteFileBytes(PasswordFile(), "Wrong-Pass9\n");
    const ChildResult r = All(Output(), {"--jobs", "2"});
    EXPECT_EQ(r.exitCode, kWrongPassword) << Show(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ApiRequests(), 0u);
}
