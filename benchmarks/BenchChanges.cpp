// Change backups against the Large sandbox company with one day of activity: requests and wall
// time of a change backup against a full one, and the rebuild's throughput.
//   bench_changes [changes in the day=300]
// The sandbox builds its answers as it is asked (a few ms a page), which both backups pay alike.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <wx/init.h>
#include <wx/log.h>

#include "QBCommon/AccessFile.h"
#include "QBCommon/QBOnline.h"
#include "QBCommon/UserPrompts.h"
#include "QboSandbox.h"
#include "backup/BackupProgress.h"
#include "backup/WorkerThread.h"
#include "BenchSupport.h"
#include "rebuild/Rebuild.h"
#include "verify/Verify.h"

namespace {

using tk::bench::FirstCompany;
using tk::bench::WaitForEnd;

// Measured on the steady clock, so changes to the system clock during a backup do not distort the
// time.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    // Messages less important than wxLOG_Message, such as info and debug, are not logged during
    // the benchmark.
    wxLog::SetLogLevel(wxLOG_Message);
    // A non-numeric argument reads as 0 changes through atol.
    const long changes = argc > 1 ? std::atol(argv[1]) : 300;
    // A second argument "list" prints every request of the change backup.
    const bool listRequests = argc > 2 && std::string(argv[2]) == "list";

    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Large;
    options.rateLimitPerMinute = 0;
    options.concurrencyLimit = 0;
    // 24 * 60 hours is 60 days, far more than the one day the sandbox is advanced later.
    options.accessTokenLifetime = std::chrono::hours(24 * 60);
    qbo::Sandbox sandbox(options);
    if (!sandbox.Start()) {
        std::fprintf(stderr, "the sandbox did not start\n");
        return 1;
    }
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "tallykeep-bench-changes";
    // The folder is emptied first, so backups from an earlier run cannot be found by FindBackups
    // or taken as an earlier backup.
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    AccessFile access(wxString::FromUTF8((work / "access").string()));
    // Without a realm the tokens are for the sandbox's own company, whose realm comes back in
    // tokens.realmId.
    const qbo::TokenSet tokens = sandbox.IssueTokensFor();
    const wxString clientId = wxString::FromUTF8(sandbox.ClientId());
    if (!tk::bench::StoreCompany(access, clientId, wxString::FromUTF8(sandbox.CompanyName()),
                                 wxString::FromUTF8(tokens.realmId), tokens.accessToken, tokens.refreshToken))
        return 1;
    QBOnline::Endpoints endpoints;
    endpoints.discoveryUrl = wxString::FromUTF8(sandbox.DiscoveryUrl());
    endpoints.apiBaseUrl = wxString::FromUTF8(sandbox.ApiBaseUrl());
    endpoints.redirectUrl = wxString::FromUTF8(sandbox.RedirectUrl());
    QBOnline qbo(endpoints);
    // The prompts choose list entry 0 and refuse every other question, so Connect never waits for
    // a person.
    FirstCompany prompts;
    qbo.SetPrompts(&prompts);
    if (!qbo.Connect(&access, clientId, wxString::FromUTF8(sandbox.ClientSecret()))) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    const std::filesystem::path folder = work / "out";

    // One backup; returns its wall time, with the requests it made in `requests`.
    auto backup = [&](bool changesOnly, std::size_t& requests, std::string& result) {
        // The journal is cleared first, so afterwards it holds only this backup's requests.
        sandbox.ClearJournal();
        WaitForEnd progress;
        auto* worker = new WorkerThread(&progress);
        worker->Create();
        worker->m_connection = &qbo;
        worker->m_backupFolder = wxString::FromUTF8(folder.string());
        worker->m_saveJson = true;
        worker->m_changesOnly = changesOnly;
        worker->SetPauses(0, 0);
        const auto start = std::chrono::steady_clock::now();
        worker->Run();
        // Run starts the worker thread; Wait blocks until the worker calls BackupEnded on the
        // progress.
        progress.Wait();
        const double seconds = Seconds(start);
        requests = 0;
        for (const auto& entry : sandbox.Journal()) {
            // Only paths under /v3/company/ count as API requests, so other requests to the
            // sandbox are left out of the count; the bool adds 0 or 1.
            const bool api = entry.path.find("/v3/company/") != std::string::npos;
            requests += api;
            if (api && listRequests && changesOnly)
                std::printf("  %s %s %s\n", entry.method.c_str(), entry.path.c_str(), entry.query.c_str());
        }
        result = progress.ResultText().utf8_string();
        return seconds;
    };

    std::size_t fullRequests = 0, changeRequests = 0;
    std::string fullResult, changeResult;
    // The full backup runs first and leaves a backup in the folder for the change backup to
    // follow.
    const double fullSeconds = backup(false, fullRequests, fullResult);
    std::printf("full backup (JSON)        %6zu requests %8.2f s   %s\n", fullRequests, fullSeconds,
                fullResult.substr(0, fullResult.find('\n')).c_str());
    sandbox.AdvanceDays(1, changes);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // a new time stamp
    const double changeSeconds = backup(true, changeRequests, changeResult);
    std::printf("change backup, %ld changes %4zu requests %8.2f s   %s\n", changes, changeRequests,
                changeSeconds, changeResult.substr(0, changeResult.find('\n')).c_str());
    // If the change backup made no API request, the first ratio prints as inf.
    std::printf("change backup against full: %.1f times fewer requests, %.1f times less time\n",
                static_cast<double>(fullRequests) / static_cast<double>(changeRequests),
                fullSeconds / changeSeconds);

    const std::vector<tk::verify::BackupInfo> backups = tk::verify::FindBackups(folder.string());
    // With no backup found in the folder the rebuild measurement is skipped.
    if (!backups.empty()) {
        tk::rebuild::RebuildRequest request;
        request.companyFolder = folder.string();
        request.stamp = backups.front().stamp;
        request.form = "json";
        request.outputFolder = (work / "rebuilt").string();
        const auto start = std::chrono::steady_clock::now();
        const tk::rebuild::RebuildResult r = tk::rebuild::Rebuild(request);
        const double seconds = Seconds(start);
        // The throughput divides the rebuilt record count by the wall time, which includes the
        // verify step; the judgement is cut to 60 characters.
        std::printf("rebuild as of the change backup: %lld records in %.2f s (%.0f records/s, verify "
                    "included) - %s\n",
                    static_cast<long long>(r.records), seconds, static_cast<double>(r.records) / seconds,
                    r.judgement.text.substr(0, 60).c_str());
    }
    qbo.Disconnect();
    std::filesystem::remove_all(work);
    return 0;
}
