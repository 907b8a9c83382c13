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

extern char** environ;

using namespace sandboxtest;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class Process {
public:
    explicit Process(const std::vector<std::string>& args, const std::string& output)
    {
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process()
    {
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
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
};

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
    for (int signal : {SIGTERM, SIGINT}) {
        tk::test::TempDir dir;
        const std::string portFile = dir.file("port");
        Process sandbox({QBO_SANDBOX_EXE, "--size", "tiny", "--count", "Customer=3", "--port-file", portFile,
                         "--fault", "throttle count=1", "--tricky-company-name", "--unbalanced-trial-balance",
                         "--count-skew", "Customer=2"},
                        dir.file("out.txt"));
        ASSERT_TRUE(sandbox.Started());
        const int port = WaitForPort(portFile);
        ASSERT_GT(port, 0);

        httplib::Client client("127.0.0.1", port);
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        // Without --auto-approve the consent page is shown; the test flag skips it.
        const std::string authorise =
            "/connect/oauth2?client_id=tallykeep-sandbox-client&response_type=code&scope="
            "com.intuit.quickbooks.accounting&state=TEST&redirect_uri=" +
            UrlEncode(base + qbo::kRedirectPagePath);
        const auto consent = client.Get(authorise);
        ASSERT_TRUE(consent);
        EXPECT_EQ(consent->status, 200);
        const auto approved = client.Get(authorise + "&sandbox_auto_approve=1");
        ASSERT_TRUE(approved);
        const std::string code = UrlParam(approved->get_header_value("Location"), "code");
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
        EXPECT_EQ(json::parse(count->body)["QueryResponse"]["totalCount"], 3 + 2) << "--count-skew";
        const auto trial =
            client.Get("/v3/company/9130350000000001/reports/TrialBalance?end_date=2025-12-31", headers);
        ASSERT_TRUE(trial);
        const json total = json::parse(trial->body)["Rows"]["Row"].back()["Summary"]["ColData"];
        EXPECT_EQ(std::llround(std::stod(total[1]["value"].get<std::string>()) * 100) -
                      std::llround(std::stod(total[2]["value"].get<std::string>()) * 100),
                  1)
            << "--unbalanced-trial-balance";
        client.stop();

        EXPECT_EQ(sandbox.Stop(signal), 0) << "signal " << signal;
        const std::string out = tk::test::ReadFileBytes(dir.file("out.txt"));
        EXPECT_NE(out.find("listening on " + base), std::string::npos);
    }
}

TEST(SandboxExecutable, RefusesBadOptions)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{QBO_SANDBOX_EXE, "--size", "huge"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--count", "Nothing=5"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--fault", "explode"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--count-skew", "Nothing=1"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--count-skew", "Invoice"},
          std::vector<std::string>{QBO_SANDBOX_EXE, "--frobnicate"}}) {
        tk::test::TempDir dir;
        Process p(args, dir.file("out.txt"));
        ASSERT_TRUE(p.Started());
        EXPECT_EQ(p.Stop(0), 2) << args[1]; // signal 0: only waits for the exit
    }
}
