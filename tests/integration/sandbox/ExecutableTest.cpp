// The qbo-sandbox executable: options, the printed port, and a clean stop on SIGINT and SIGTERM.

#include "SandboxTestSupport.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Declared so that the child started by posix_spawn inherits this test process's environment.
extern char** environ;

using namespace sandboxtest;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Owns one child process started with posix_spawn, whose standard output goes to a file. Stop
// reaps the child and clears the pid. The destructor kills and reaps a child still held, so a
// failed assertion never leaves the sandbox running.
class Process {
public:
    // argv points into the strings of args and ends with the null entry that posix_spawn requires.
    // posix_spawn does not search PATH, so args[0] must be a usable path to the executable.
    explicit Process(const std::vector<std::string>& args, const std::string& output)
    {
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only descriptor 1 is reopened in the child, truncating the file with mode 0600. Standard
        // error is not redirected and stays on the test's own stderr.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // On failure the pid is reset to -1, so Started reports false and neither Stop nor the
        // destructor touches a process.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process()
    {
        // A pid above zero means the child has not been reaped yet. waitpid after SIGKILL collects
        // it, so it is not left as a zombie.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    // Sends the signal and waits up to 10 s; the exit status, or -1 if it did not end.
    int Stop(int signal)
    {
        if (m_pid <= 0) {
            return -1;
        }
        kill(m_pid, signal);
        // 1000 polls at 10 ms apart give the 10 s wait. WNOHANG keeps each poll from blocking.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // The pid is cleared once the child is reaped, so the destructor does not signal a
                // pid that may since have been reused.
                m_pid = -1;
                // A signal death is mapped to 128 plus the signal number, as shells do. An
                // uncaught SIGTERM (15) would give 143, so 0 means the program handled the signal
                // and exited normally.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        // On timeout the pid is kept, and the destructor later kills the child.
        return -1;
    }

private:
    pid_t m_pid = -1;
};

// Polls for the file for about 10 s (1000 × 10 ms) and returns the number written in it. It
// returns 0 on timeout, and atoi also gives 0 for text that is not a number, so callers assert the
// port is above 0.
int WaitForPort(const std::string& portFile)
{
    for (int i = 0; i < 1000; ++i) {
        if (tk::test::FileExists(portFile)) {
            return std::atoi(tk::test::ReadFileBytes(portFile).c_str());
        }
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

} // namespace

TEST(SandboxExecutable, ServesWithItsOptionsAndStopsCleanlyOnSignals)
{
    // Each signal gets its own temporary directory and process, so SIGTERM and SIGINT are each
    // shown to end the program with status 0.
    for (int signal : {SIGTERM, SIGINT}) {
        tk::test::TempDir dir;
        const std::string portFile = dir.file("port");
        // Each option is checked below. Customer=3 sets maxResults to 3. The throttle fault with
        // count=1 answers only the first query with 429. The skew of 2 lifts count(*) to 3 + 2.
        // The trial balance totals differ by one cent. The company name is the tricky one.
        Process sandbox({QBO_SANDBOX_EXE, "--size", "tiny", "--count", "Customer=3", "--port-file", portFile,
                         "--fault", "throttle count=1", "--tricky-company-name", "--unbalanced-trial-balance",
                         "--count-skew", "Customer=2"},
                        dir.file("out.txt"));
        ASSERT_TRUE(sandbox.Started());
        const int port = WaitForPort(portFile);
        ASSERT_GT(port, 0);

        httplib::Client client("127.0.0.1", port);
        // The same base serves as the redirect target and as the text expected in the "listening
        // on" line of the captured output.
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        // Without --auto-approve the consent page is shown; the test flag skips it.
        const std::string authorise =
            "/connect/oauth2?client_id=tallykeep-sandbox-client&response_type=code&scope="
            "com.intuit.quickbooks.accounting&state=TEST&redirect_uri=" +
            UrlEncode(base + qbo::kRedirectPagePath);
        const auto consent = client.Get(authorise);
        ASSERT_TRUE(consent);
        EXPECT_EQ(consent->status, 200);
        // With the approval parameter, the answer is a redirect whose Location carries the
        // authorization code in its code parameter.
        const auto approved = client.Get(authorise + "&sandbox_auto_approve=1");
        ASSERT_TRUE(approved);
        const std::string code = UrlParam(approved->get_header_value("Location"), "code");
        // The code is exchanged for tokens, sending the same redirect_uri as the authorise request
        // did.
        const auto tokens = client.Post("/oauth2/v1/tokens/bearer", {{"Authorization", Running::Basic()}},
                                        "grant_type=authorization_code&code=" + code +
                                            "&redirect_uri=" + UrlEncode(base + qbo::kRedirectPagePath),
                                        "application/x-www-form-urlencoded");
        ASSERT_TRUE(tokens);
        ASSERT_EQ(tokens->status, 200);
        const std::string access = json::parse(tokens->body)["access_token"];
        const httplib::Headers headers{{"Authorization", "Bearer " + access}, {"Accept", "application/json"}};
        const std::string query =
            "/v3/company/9130350000000001/"
            "query?query=select%20*%20from%20Customer%20where%20Active%20in%20(true,false)";
        // This first query uses up the scripted throttle fault. The identical query after it is
        // served normally.
        const auto throttled = client.Get(query, headers);
        ASSERT_TRUE(throttled);
        EXPECT_EQ(throttled->status, 429) << "the scripted fault";
        const auto page = client.Get(query, headers);
        ASSERT_TRUE(page);
        EXPECT_EQ(json::parse(page->body)["QueryResponse"]["maxResults"], 3);
        const auto info = client.Get("/v3/company/9130350000000001/companyinfo/9130350000000001", headers);
        ASSERT_TRUE(info);
        EXPECT_EQ(json::parse(info->body)["CompanyInfo"]["CompanyName"], qbo::kTrickyCompanyName);
        const auto count =
            client.Get("/v3/company/9130350000000001/"
                       "query?query=select%20count(*)%20from%20Customer%20where%20Active%20in%20"
                       "(true,false)",
                       headers);
        ASSERT_TRUE(count);
        // count(*) reports 5 while the select itself returned 3 records, so the skew affects only
        // the count.
        EXPECT_EQ(json::parse(count->body)["QueryResponse"]["totalCount"], 3 + 2) << "--count-skew";
        const auto trial =
            client.Get("/v3/company/9130350000000001/reports/TrialBalance?end_date=2025-12-31", headers);
        ASSERT_TRUE(trial);
        // The last row is taken as the report's summary row. Its ColData entries 1 and 2 are the
        // two totals compared below.
        const json total = json::parse(trial->body)["Rows"]["Row"].back()["Summary"]["ColData"];
        // Both amounts are turned into whole cents before they are subtracted, which avoids
        // floating-point error. For example, "100.01" and "100.00" give 10001 − 10000 = 1.
        EXPECT_EQ(std::llround(std::stod(total[1]["value"].get<std::string>()) * 100) -
                      std::llround(std::stod(total[2]["value"].get<std::string>()) * 100),
                  1)
            << "--unbalanced-trial-balance";
        // The client's connection is closed before the process is signalled.
        client.stop();

        // 0 requires a normal exit with status 0 within Stop's 10 s. A timeout would give -1, and
        // dying by the signal would give 128 + signal.
        EXPECT_EQ(sandbox.Stop(signal), 0) << "signal " << signal;
        const std::string out = tk::test::ReadFileBytes(dir.file("out.txt"));
        EXPECT_NE(out.find("listening on " + base), std::string::npos);
    }
}

TEST(SandboxExecutable, ServesAMulticurrencyCompanyWithExtraAttachments)
{
    tk::test::TempDir dir;
    const std::string portFile = dir.file("port");
    // --auto-approve lets the first authorise request redirect with a code, with no consent page.
    // The extra attachment is 4321 bytes. The URL lifetime is 100000 s. The not-found fault on the
    // file scope fires once.
    Process sandbox({QBO_SANDBOX_EXE, "--size", "tiny", "--auto-approve", "--multicurrency",
                     "--extra-attachment", "4321", "--download-url-lifetime", "100000", "--port-file",
                     portFile, "--fault", "not-found scope=files count=1"},
                    dir.file("out.txt"));
    ASSERT_TRUE(sandbox.Started());
    const int port = WaitForPort(portFile);
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const auto approved =
        client.Get("/connect/oauth2?client_id=tallykeep-sandbox-client&response_type=code&scope="
                   "com.intuit.quickbooks.accounting&state=TEST&redirect_uri=" +
                   UrlEncode(base + qbo::kRedirectPagePath));
    ASSERT_TRUE(approved);
    const auto tokens = client.Post(
        "/oauth2/v1/tokens/bearer", {{"Authorization", Running::Basic()}},
        "grant_type=authorization_code&code=" + UrlParam(approved->get_header_value("Location"), "code") +
            "&redirect_uri=" + UrlEncode(base + qbo::kRedirectPagePath),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(tokens && tokens->status == 200);
    const httplib::Headers headers{
        {"Authorization", "Bearer " + json::parse(tokens->body)["access_token"].get<std::string>()},
        {"Accept", "application/json"}};
    const std::string api = "/v3/company/9130350000000001/";
    const auto prefs = client.Get(api + "preferences", headers);
    ASSERT_TRUE(prefs);
    EXPECT_EQ(json::parse(prefs->body)["Preferences"]["CurrencyPrefs"]["MultiCurrencyEnabled"], true);

    const auto count =
        client.Get(api + "query?query=" + UrlEncode("select count(*) from Attachable"), headers);
    ASSERT_TRUE(count);
    // STARTPOSITION is 1-based, so starting at the total selects only the last Attachable. The
    // test expects that record to be the extra attachment.
    const long total = json::parse(count->body)["QueryResponse"]["totalCount"];
    const auto last = client.Get(
        api + "query?query=" + UrlEncode("select * from Attachable STARTPOSITION " + std::to_string(total)),
        headers);
    ASSERT_TRUE(last);
    const json record = json::parse(last->body)["QueryResponse"]["Attachable"].at(0);
    EXPECT_EQ(record["Size"], 4321);
    const std::string url = record["TempDownloadUri"];
    // Expires is read as seconds since the epoch. The check against now + 90000 leaves 10000 s of
    // the asked-for 100000 as margin.
    const long long expires = std::stoll(UrlParam(url, "Expires"));
    EXPECT_GT(expires, std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                               .count() +
                           90000)
        << "the lifetime asked for";
    // The download address is absolute and is expected to start with base. Removing base leaves
    // the path and query for the same client.
    const std::string target = url.substr(base.size());
    const auto refused = client.Get(target);
    ASSERT_TRUE(refused);
    // The first download uses up the scripted not-found fault. The same request then returns the
    // file.
    EXPECT_EQ(refused->status, 404) << "the scripted file-host fault";
    const auto file = client.Get(target);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body.size(), 4321u);
    // rfind at position 0 only matches a prefix, so this checks that the body starts with the PDF
    // signature.
    EXPECT_EQ(file->body.rfind("%PDF-", 0), 0u);
    EXPECT_EQ(sandbox.Stop(SIGTERM), 0);
}

TEST(SandboxExecutable, StartsDaysOnAndAdvancesOnRequest)
{
    tk::test::TempDir dir;
    const std::string portFile = dir.file("port");
    // The sandbox starts with two days of activity already applied. The advance request below adds
    // one more day.
    Process sandbox({QBO_SANDBOX_EXE, "--size", "tiny", "--advance-days", "2", "--changes-per-day", "50",
                     "--port-file", portFile},
                    dir.file("out.txt"));
    ASSERT_TRUE(sandbox.Started());
    const int port = WaitForPort(portFile);
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    // The control endpoint is called without any Authorization header.
    const auto advanced = client.Post("/_sandbox/advance?days=1", "", "text/plain");
    ASSERT_TRUE(advanced);
    ASSERT_EQ(advanced->status, 200) << advanced->body;
    const json answer = json::parse(advanced->body);
    EXPECT_EQ(answer["daysOfActivity"], 3) << "two days at start, one asked for";
    EXPECT_EQ(answer["changesPerDay"], 8) << "the tiny company's default when none is asked for";
    EXPECT_EQ(sandbox.Stop(SIGTERM), 0);
}

TEST(SandboxExecutable, RefusesBadOptions)
{
    // No option list includes a port file, so every process should exit on its own with status 2.
    // Zero and 367 are both refused for --advance-days, and 0 and 20001 for --changes-per-day.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{QBO_SANDBOX_EXE, "--size", "huge"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--count", "Nothing=5"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--fault", "explode"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--count-skew", "Nothing=1"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--count-skew", "Invoice"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--extra-attachment", "-5"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--download-url-lifetime", "soon"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--advance-days", "0"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--advance-days", "367"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--changes-per-day", "0"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--changes-per-day", "20001"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--frobnicate"}}) {
        tk::test::TempDir dir;
        Process p(args, dir.file("out.txt"));
        ASSERT_TRUE(p.Started());
        // Stop polls for up to 10 s, so a process that starts serving instead of refusing gives
        // -1, not 2. args[1] names the offending option in the failure message.
        EXPECT_EQ(p.Stop(0), 2) << args[1]; // signal 0: only waits for the exit
    }
}
