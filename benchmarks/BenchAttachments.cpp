// Attachment download benchmark: a backup of the tiny sandbox company with one extra attachment
// of 200 MB (the size can be given), in XML, pauses set to zero. It prints the throughput of the
// attachment files from the local file host (goal: at least 100 MB/s) and the peak memory of the
// process that did the backup (goal: below 64 MB).
//
// The client runs in a child process forked before the sandbox starts, so the peak memory figure
// (the child's VmHWM, and its ru_maxrss as the parent sees it) holds the client's work only; the
// sandbox serves from the parent.
//   bench_attachments [megabytes=200]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "QBCommon/AccessFile.h"
#include "QBCommon/QBOnline.h"
#include "QBCommon/UserPrompts.h"
#include "QboSandbox.h"
#include "backup/BackupProgress.h"
#include "backup/WorkerThread.h"
#include "BenchSupport.h"

namespace {

using tk::bench::FirstCompany;

// Notes when the attachment files start and when the worker moves on from them.
class Timing : public BackupProgressState {
public:
    void SetProgress(wxString text, int percent) override
    {
        const bool attachments = text.StartsWith("Attachments: ");
        {
            std::lock_guard lock(m_mutex);
            const auto now = std::chrono::steady_clock::now();
            if (attachments && !m_started) {
                m_started = true;
                m_start = now;
                m_rssBefore = StatusKilobytes("VmRSS:");
            } else if (!attachments && m_started && !m_finished) {
                m_finished = true;
                m_end = now;
            }
        }
        BackupProgressState::SetProgress(text, percent);
    }
    void BackupEnded() override
    {
        std::lock_guard lock(m_mutex);
        if (m_started && !m_finished) {
            m_finished = true;
            m_end = std::chrono::steady_clock::now();
        }
        m_done = true;
        m_ended.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [this] { return m_done; });
    }
    double AttachmentSeconds() const { return std::chrono::duration<double>(m_end - m_start).count(); }
    long RssBeforeKilobytes() const { return m_rssBefore; }

    static long StatusKilobytes(const char* field)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0)
                return std::atol(line.c_str() + std::strlen(field));
        return -1;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false, m_started = false, m_finished = false;
    std::chrono::steady_clock::time_point m_start, m_end;
    long m_rssBefore = -1;
};

struct Setup {
    std::string discoveryUrl, apiBaseUrl, redirectUrl, clientId, clientSecret, realmId, companyName;
    std::string accessToken, refreshToken;
    long long extraBytes = 0;
};

std::string Serialise(const Setup& s)
{
    std::ostringstream out;
    for (const std::string* field :
         {&s.discoveryUrl, &s.apiBaseUrl, &s.redirectUrl, &s.clientId, &s.clientSecret, &s.realmId,
          &s.companyName, &s.accessToken, &s.refreshToken})
        out << *field << '\n';
    out << s.extraBytes << '\n';
    return out.str();
}

Setup Deserialise(const std::string& text)
{
    Setup s;
    std::istringstream in(text);
    for (std::string* field : {&s.discoveryUrl, &s.apiBaseUrl, &s.redirectUrl, &s.clientId, &s.clientSecret,
                               &s.realmId, &s.companyName, &s.accessToken, &s.refreshToken})
        std::getline(in, *field);
    in >> s.extraBytes;
    return s;
}

// The child: connects with the tokens it was handed and backs the company up. Exit code 0 when
// the backup saved everything.
int RunClient(int readFd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(readFd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(readFd);
    if (text.empty())
        return 3; // the parent could not start the sandbox
    const Setup setup = Deserialise(text);

    int argc = 1;
    char name[] = "bench_attachments";
    char* argv[] = {name, nullptr};
    wxInitializer init(argc, argv);
    wxLog::SetLogLevel(wxLOG_Message);

    const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                       ("tallykeep-bench-attachments-" + std::to_string(::getpid()));
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    AccessFile access(wxString::FromUTF8((work / "access").string()));
    const wxString clientId = wxString::FromUTF8(setup.clientId);
    if (!tk::bench::StoreCompany(access, clientId, wxString::FromUTF8(setup.companyName),
                                 wxString::FromUTF8(setup.realmId), setup.accessToken, setup.refreshToken))
        return 1;
    QBOnline::Endpoints endpoints;
    endpoints.discoveryUrl = wxString::FromUTF8(setup.discoveryUrl);
    endpoints.apiBaseUrl = wxString::FromUTF8(setup.apiBaseUrl);
    endpoints.redirectUrl = wxString::FromUTF8(setup.redirectUrl);
    QBOnline qbo(endpoints);
    FirstCompany prompts;
    qbo.SetPrompts(&prompts);
    if (!qbo.Connect(&access, clientId, wxString::FromUTF8(setup.clientSecret))) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }

    const std::filesystem::path folder = work / "out";
    Timing progress;
    auto* worker = new WorkerThread(&progress);
    worker->Create();
    worker->m_connection = &qbo;
    worker->m_backupFolder = wxString::FromUTF8(folder.string());
    worker->m_saveXml = true;
    worker->SetPauses(0, 0);
    worker->Run();
    progress.Wait();
    const std::string result = progress.ResultText().utf8_string();

    long long bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() &&
            entry.path().parent_path().filename().string().find("-Attachments-") != std::string::npos)
            bytes += static_cast<long long>(entry.file_size());
    const double seconds = progress.AttachmentSeconds();
    std::printf("result: %s\n", result.c_str());
    std::printf("attachment files: %.1f MB in %.2f s: %.0f MB/s (goal >= 100 MB/s)\n", bytes / 1e6, seconds,
                seconds > 0 ? bytes / 1e6 / seconds : 0.0);
    std::printf("client process: resident %.1f MB before the attachment files, peak (VmHWM) %.1f MB "
                "(goal < 64 MB)\n",
                progress.RssBeforeKilobytes() / 1024.0, Timing::StatusKilobytes("VmHWM:") / 1024.0);
    std::fflush(stdout);
    qbo.Disconnect();
    std::filesystem::remove_all(work);
    // Complete: every file written ("Downloaded N of N backup files.") and no line saying that
    // attachment files are missing; the manifest's verdict line may follow.
    int written = -1, expected = -2;
    const bool allWritten =
        std::sscanf(result.c_str(), "Downloaded %d of %d", &written, &expected) == 2 && written == expected;
    const bool complete = allWritten && result.find("The backup is incomplete") == std::string::npos &&
                          bytes >= setup.extraBytes;
    return complete ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        return 1;
    }
    std::fflush(stdout);
    // Forked before any thread or sandbox exists, so that the child holds only the client.
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        ::close(pipeFds[1]);
        std::_Exit(RunClient(pipeFds[0]));
    }
    ::close(pipeFds[0]);

    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Tiny;
    options.rateLimitPerMinute = 0;
    options.concurrencyLimit = 0;
    options.extraAttachmentSizes = {megabytes * 1000 * 1000};
    qbo::Sandbox sandbox(options);
    if (!sandbox.Start()) {
        std::fprintf(stderr, "the sandbox did not start\n");
        ::close(pipeFds[1]);
        ::waitpid(child, nullptr, 0);
        return 1;
    }
    long long total = 0;
    size_t files = 0;
    for (const auto& a : sandbox.Attachments())
        if (a.hasFile)
            total += a.size, ++files;
    std::printf("company: %zu attachment files, %.1f MB in all (one of %lld MB)\n", files, total / 1e6,
                megabytes);
    std::fflush(stdout);

    const qbo::TokenSet tokens = sandbox.IssueTokensFor();
    Setup setup{sandbox.DiscoveryUrl(), sandbox.ApiBaseUrl(),
                sandbox.RedirectUrl(),  sandbox.ClientId(),
                sandbox.ClientSecret(), tokens.realmId,
                sandbox.CompanyName(),  tokens.accessToken,
                tokens.refreshToken,    total};
    const std::string text = Serialise(setup);
    const bool sent = ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(pipeFds[1]);

    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    std::printf("client process: ru_maxrss %.1f MB\n", usage.ru_maxrss / 1024.0);
    const bool ok = sent && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok)
        std::printf("the backup did not save every file (child status %d)\n", status);
    return ok ? 0 : 1;
}
