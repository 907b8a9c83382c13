// Whole-backup benchmark: a 50 000-record sandbox company without latency, backed up once in each
// output form with the pauses and throttling waits set to zero, so that all the time measured is
// spent outside them. Prints the time per 1000-record page, and for comparison the time the
// sandbox alone takes to answer the same requests.
//   bench_backup [records=50000] [only forms whose name contains this]

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <curl/curl.h>
#include <wx/init.h>
#include <wx/log.h>

#include "QBCommon/AccessFile.h"
#include "QBCommon/QBOnline.h"
#include "QBCommon/UserPrompts.h"
#include "QboSandbox.h"
#include "backup/BackupFiles.h"
#include "backup/BackupProgress.h"
#include "backup/WorkerThread.h"

namespace {

// Answers the one question of a reconnection: the stored company.
class FirstCompany : public tk::UserPrompts {
public:
    PasswordAnswer AskPassword(const wxString&, const wxString&, wxString&) override
    {
        return PasswordAnswer::Cancel;
    }
    bool AskNewPassword(const wxString&, const wxString&, wxString&) override { return false; }
    int ChooseFromList(const wxString&, const wxString&, const wxArrayString&) override { return 0; }
    bool ConfirmBrowserOpening(const wxString&, const wxString&) override { return false; }
    bool OpenUrl(const wxString&) override { return false; }
    void WaitForBrowser(int) override {}
    bool AskAuthorisationCodes(const wxString&, wxString&, wxString&) override { return false; }
    bool ConfirmCompanyNameChange(const wxString&, const wxString&) override { return false; }
    bool ConfirmUpdateDownload(const wxString&, const wxString&) override { return false; }
    void ShowStatus(const wxString&) override {}
    void SetHelpTopic(int) override {}
};

class WaitForEnd : public BackupProgressState {
public:
    void BackupEnded() override
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_ended.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
};

size_t Discard(char*, size_t size, size_t count, void*) noexcept
{
    return size * count;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    wxLog::SetLogLevel(wxLOG_Message);
    const long records = argc > 1 ? std::atol(argv[1]) : 50000;

    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Tiny;
    options.rateLimitPerMinute = 0;
    options.concurrencyLimit = 0;
    // Most of the company in the big transaction lists, the rest as the tiny company has it.
    options.entityCounts = {{"Invoice", records * 4 / 10},
                            {"Customer", records * 2 / 10},
                            {"JournalEntry", records * 2 / 10},
                            {"Bill", records * 1 / 10},
                            {"Item", records * 1 / 10}};
    qbo::Sandbox sandbox(options);
    if (!sandbox.Start()) {
        std::fprintf(stderr, "the sandbox did not start\n");
        return 1;
    }
    long total = 0;
    int pages = 0;
    for (const std::string& entity : qbo::Sandbox::QueryableEntities()) {
        const long count = sandbox.EntityCount(entity);
        total += count;
        pages += static_cast<int>(count / tk::BackupPageSize) + 1; // a full last page has an empty successor
    }
    std::printf("company: %ld records, %d query pages per form\n", total, pages);

    const std::filesystem::path work = std::filesystem::temp_directory_path() / "tallykeep-bench-backup";
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work / "access");
    AccessFile access(wxString::FromUTF8((work / "access").string()));
    const wxString password = "benchmark";
    const wxString clientId = wxString::FromUTF8(sandbox.ClientId());
    const qbo::TokenSet tokens = sandbox.IssueTokensFor();
    wxString name = wxString::FromUTF8(sandbox.CompanyName());
    if (!access.CreateNew(password) || !access.Load(clientId) || !access.CheckPassword(password) ||
        !access.SaveCompany(name, wxString::FromUTF8(tokens.realmId), tokens.accessToken, tokens.refreshToken,
                            wxDateTime::Now() + wxDateSpan::Days(100))) {
        std::fprintf(stderr, "cannot prepare the access file\n");
        return 1;
    }
    QBOnline::Endpoints endpoints;
    endpoints.discoveryUrl = wxString::FromUTF8(sandbox.DiscoveryUrl());
    endpoints.apiBaseUrl = wxString::FromUTF8(sandbox.ApiBaseUrl());
    endpoints.redirectUrl = wxString::FromUTF8(sandbox.RedirectUrl());
    QBOnline qbo(endpoints);
    FirstCompany prompts;
    qbo.SetPrompts(&prompts);
    if (!qbo.Connect(&access, clientId, wxString::FromUTF8(sandbox.ClientSecret()))) {
        std::fprintf(stderr, "cannot connect to the sandbox\n");
        return 1;
    }

    // The service's own share: every request of one form, answered and thrown away.
    for (bool json : {false, true}) {
        CURL* curl = curl_easy_init();
        curl_slist* headers =
            curl_slist_append(nullptr, ("Authorization: Bearer " + tokens.accessToken).c_str());
        if (json)
            headers = curl_slist_append(headers, "Accept: application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& entity : qbo::Sandbox::QueryableEntities()) {
            for (int page = 1;; ++page) {
                const std::string query = tk::PageQuery(entity, page).utf8_string();
                char* escaped = curl_easy_escape(curl, query.c_str(), 0);
                const std::string url = sandbox.ApiBaseUrl() + sandbox.RealmId() + "/query?query=" + escaped;
                curl_free(escaped);
                curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
                curl_easy_perform(curl);
                if (sandbox.EntityCount(entity) < page * static_cast<long>(tk::BackupPageSize))
                    break;
            }
        }
        std::printf("%-26s %7.1f ms per page\n", json ? "sandbox alone, JSON" : "sandbox alone, XML",
                    Seconds(start) * 1000 / pages);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }

    {
        // The connection's own request path, without any saving.
        const auto start = std::chrono::steady_clock::now();
        int requests = 0;
        for (const std::string& entity : qbo::Sandbox::QueryableEntities()) {
            for (int page = 1;; ++page) {
                qbo.GetQueryToFile(tk::PageQuery(entity, page), true);
                ++requests;
                if (sandbox.EntityCount(entity) < page * static_cast<long>(tk::BackupPageSize))
                    break;
            }
        }
        std::printf("%-26s %7.1f ms per page\n", "requests alone, JSON", Seconds(start) * 1000 / requests);
    }

    struct Form {
        const char* what;
        bool xml, json, csv, structured;
    };
    const Form forms[] = {
        {"XML structured", true, false, false, true},
        {"XML raw", true, false, false, false},
        {"JSON structured", false, true, false, true},
        {"JSON raw", false, true, false, false},
        {"CSV", false, false, true, true},
    };
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Form& form : forms) {
        if (!only.empty() && std::string(form.what).find(only) == std::string::npos)
            continue;
        const std::filesystem::path folder = work / "out";
        std::filesystem::remove_all(folder);
        WaitForEnd progress;
        auto* worker = new WorkerThread(&progress);
        worker->Create();
        worker->m_connection = &qbo;
        worker->m_backupFolder = wxString::FromUTF8(folder.string());
        worker->m_saveXml = form.xml;
        worker->m_saveJson = form.json;
        worker->m_saveCsv = form.csv;
        worker->m_structuredXml = worker->m_structuredJson = form.structured;
        worker->SetPauses(0, 0);
        const auto start = std::chrono::steady_clock::now();
        worker->Run();
        progress.Wait();
        const double seconds = Seconds(start);
        std::printf("%-26s %7.1f ms per page (%.2f s in all) - %s\n",
                    (std::string("backup, ") + form.what).c_str(), seconds * 1000 / pages, seconds,
                    progress.ResultText().utf8_string().c_str());
    }
    std::filesystem::remove_all(work);
    return 0;
}
