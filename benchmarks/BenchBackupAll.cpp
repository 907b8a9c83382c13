// backup --all benchmark: eight sandbox companies, every Accounting API request held back by an
// added latency (as a distant service would), all eight stored in one access file, then the
// tallykeep-cli program run as a child with `backup --all --jobs 1` and with `--jobs 4`. Prints
// the time the sandbox took to generate the companies, the wall time of each run and their ratio.
// Intuit's limits count per company, so backing up several at once shortens the run as long as the
// machine keeps up.
//   bench_backup_all [tiny|small=tiny] [latency ms=50] [companies=8]

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/base64.h>
#include <wx/init.h>
#include <wx/log.h>

#include "BenchSupport.h"
#include "QBCommon/AccessFile.h"
#include "QboSandbox.h"

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Base64(const std::string& text)
{
    return wxBase64Encode(text.data(), text.size()).utf8_string();
}

// Runs the program with `args` in an environment whose home is `home`, its output discarded.
// Returns its exit code (-1 when it could not run).
int Run(const std::vector<std::string>& args, const std::string& home)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                        "XDG_DATA_HOME=" + home + "/.local/share", "PATH=/usr/bin:/bin",
                                        "LANG=C.UTF-8"};
        std::vector<char*> argv, envp;
        for (auto& a : const_cast<std::vector<std::string>&>(args))
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            ::dup2(fileno(null), STDOUT_FILENO);
            ::dup2(fileno(null), STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "cannot initialise wxWidgets\n");
        return 1;
    }
    wxLog::EnableLogging(false);
    const bool small = argc > 1 && std::strcmp(argv[1], "small") == 0;
    const long latency = argc > 2 ? std::atol(argv[2]) : 50;
    const int companies = argc > 3 ? std::atoi(argv[3]) : 8;

    qbo::SandboxOptions options;
    options.size = small ? qbo::CompanySize::Small : qbo::CompanySize::Tiny;
    options.companies = companies;
    options.latency = std::chrono::milliseconds(latency);
    const auto generating = std::chrono::steady_clock::now();
    qbo::Sandbox sandbox(options);
    const double generated = Seconds(generating);
    if (sandbox.Start() == 0) {
        std::fprintf(stderr, "cannot start the sandbox\n");
        return 1;
    }

    char pattern[] = "/tmp/bench-backup-all-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const fs::path home = pattern;
    const fs::path data = home / ".Tallykeep";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    std::ofstream(data / "service.ini")
        << "[Service]\nDiscoveryUrl=" << sandbox.DiscoveryUrl() << "\nApiBaseUrl=" << sandbox.BaseUrl()
        << "\nWebSiteBaseUrl=" << sandbox.WebSiteBaseUrl() << "\nClientId=" << Base64(sandbox.ClientId())
        << "\nClientSecret=" << Base64(sandbox.ClientSecret()) << "\n";
    const std::string passwordFile = (home / "password").string();
    std::ofstream(passwordFile) << "benchmark\n";
    ::chmod(passwordFile.c_str(), 0600);

    AccessFile access(wxString::FromUTF8(data.string()));
    const wxString clientId = wxString::FromUTF8(sandbox.ClientId());
    bool stored = true;
    for (const std::string& realm : sandbox.RealmIds()) {
        const qbo::TokenSet tokens = sandbox.IssueTokensFor(realm);
        wxString name = wxString::FromUTF8(sandbox.CompanyName(realm));
        stored = stored &&
                 (realm == sandbox.RealmId()
                      ? tk::bench::StoreCompany(access, clientId, name, wxString::FromUTF8(realm),
                                                tokens.accessToken, tokens.refreshToken)
                      : access.SaveCompany(name, wxString::FromUTF8(realm), tokens.accessToken,
                                           tokens.refreshToken, wxDateTime::Now() + wxDateSpan::Days(100)));
    }
    if (!stored)
        return 1;

    std::printf("%d %s companies, %ld ms added to every Accounting API request\n", companies,
                small ? "Small" : "Tiny", latency);
    std::printf("  generating the companies: %.2f s\n", generated);
    double times[2] = {0, 0};
    const int jobs[2] = {1, 4};
    for (int i = 0; i < 2; ++i) {
        const std::string output = (home / ("jobs-" + std::to_string(jobs[i]))).string();
        const auto started = std::chrono::steady_clock::now();
        const int code = Run({TK_CLI_EXE, "backup", "--all", "--format", "json", "--jobs",
                              std::to_string(jobs[i]), "--output", output, "--password-file", passwordFile},
                             home.string());
        times[i] = Seconds(started);
        std::printf("  backup --all --jobs %d: %.2f s (exit code %d)\n", jobs[i], times[i], code);
        std::fflush(stdout);
        if (code != 0)
            std::fprintf(stderr, "the run failed; its files are in %s\n", home.c_str());
    }
    std::printf("  ratio jobs 1 / jobs 4: %.2f\n", times[0] / times[1]);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
