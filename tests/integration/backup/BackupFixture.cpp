/*
 * Runs backups against a sandbox for the integration tests. Connect starts a sandbox, creates a
 * password-protected access file holding freshly issued tokens, and connects a QBOnline instance
 * through it; Backup then runs a WorkerThread that reports to a RecordingProgress, waits for the
 * end, and splits the verdict line out of the result text. RecordingProgress is called from the
 * worker thread and read from the test thread, so its lists and counters sit behind one mutex. The
 * Fetch helpers ask the sandbox directly with curl for reference answers, and the two Without
 * helpers blank the parts of an answer that change from one request to the next.
 */
#include "BackupFixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <curl/curl.h>
#include <wx/datetime.h>

#include "backup/BackupFiles.h"
#include "backup/WorkerThread.h"

namespace tk::test {

namespace {

// Seconds on the monotonic clock; only differences between calls mean anything.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const wxString kPassword = "backup test password";

} // namespace

void RecordingProgress::SetProgress(wxString text, int percent)
{
    {
        std::lock_guard lock(m_mutex);
        // Each time is stored at the same index as its report, which SecondsFromFirst relies on.
        m_reports.push_back({text.utf8_string(), percent});
        m_times.push_back(Now());
    }
    // The base state and the callbacks run after the lock is released, so a callback that reads
    // the recorder does not wait on it.
    BackupProgressState::SetProgress(text, percent);
    if (m_onReport)
        m_onReport(text.utf8_string());
    // Cancellation is requested only when the text equals cancelOn exactly.
    if (!m_cancelOn.empty() && text.utf8_string() == m_cancelOn)
        RequestCancel();
    // m_thrown lets the injected exception fire on the first matching report only.
    if (!m_throwOn.empty() && !m_thrown && text.utf8_string() == m_throwOn) {
        m_thrown = true;
        throw std::runtime_error("injected fault");
    }
}

void RecordingProgress::BackupEnded()
{
    std::lock_guard lock(m_mutex);
    ++m_endCount;
    m_endTime = Now();
    // WaitForEnd checks the count, not the notification, so an end that comes before the wait is
    // not missed.
    m_ended.notify_all();
}

bool RecordingProgress::WaitForEnd()
{
    std::unique_lock lock(m_mutex);
    // Gives false when the backup has not ended within two minutes.
    return m_ended.wait_for(lock, std::chrono::minutes(2), [this] { return m_endCount > 0; });
}

std::vector<RecordingProgress::Report> RecordingProgress::Reports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

int RecordingProgress::EndCount() const
{
    std::lock_guard lock(m_mutex);
    return m_endCount;
}

double RecordingProgress::SecondsFromFirst(const std::string& text) const
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_reports.size(); ++i)
        if (m_reports[i].text == text)
            return m_endTime - m_times[i];
    return -1;
}

qbo::SandboxOptions BackupFixture::TinyCompany()
{
    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Tiny;
    options.rateLimitPerMinute = 0;
    return options;
}

void BackupFixture::Connect(qbo::SandboxOptions options)
{
    // Each call makes a new sandbox, replacing any earlier one.
    m_sandbox = std::make_unique<qbo::Sandbox>(options);
    ASSERT_NE(m_sandbox->Start(), 0);
    const wxString clientId = wxString::FromUTF8(m_sandbox->ClientId());
    m_access = std::make_unique<AccessFile>(wxString::FromUTF8(m_accessDir.path()));
    // The access file is created in the fixture's folder and unlocked with the fixed test password
    // before the company's tokens are saved into it.
    ASSERT_TRUE(m_access->CreateNew(kPassword));
    ASSERT_TRUE(m_access->Load(clientId));
    ASSERT_TRUE(m_access->CheckPassword(kPassword));
    const qbo::TokenSet tokens = m_sandbox->IssueTokensFor();
    m_accessToken = tokens.accessToken;
    wxString name = wxString::FromUTF8(m_sandbox->CompanyName());
    ASSERT_TRUE(m_access->SaveCompany(name, wxString::FromUTF8(tokens.realmId), tokens.accessToken,
                                      tokens.refreshToken, wxDateTime::Now() + wxDateSpan::Days(100)));

    QBOnline::Endpoints endpoints;
    endpoints.discoveryUrl = wxString::FromUTF8(m_sandbox->DiscoveryUrl());
    endpoints.apiBaseUrl = wxString::FromUTF8(m_sandbox->ApiBaseUrl());
    endpoints.redirectUrl = wxString::FromUTF8(m_sandbox->RedirectUrl());
    m_qbo = std::make_unique<QBOnline>(endpoints);
    m_qbo->SetPrompts(&m_prompts);
    // Sets the first choice as the answer to the prompt that Connect may show.
    m_prompts.Choose(0);
    ASSERT_TRUE(m_qbo->Connect(m_access.get(), clientId, wxString::FromUTF8(m_sandbox->ClientSecret())));
    ASSERT_TRUE(m_qbo->IsConnected());
    m_companyName = m_qbo->GetCompanyName().utf8_string();
    // Clears the requests made while connecting, so Queries and CountQueries see only what the
    // backup sends.
    m_sandbox->ClearJournal();
}

void BackupFixture::Reconnect()
{
    m_qbo->Disconnect();
    // The prompt answer is set again before reconnecting with the same access file.
    m_prompts.Choose(0);
    ASSERT_TRUE(m_qbo->Connect(m_access.get(), wxString::FromUTF8(m_sandbox->ClientId()),
                               wxString::FromUTF8(m_sandbox->ClientSecret())));
    ASSERT_TRUE(m_qbo->IsConnected());
}

std::string BackupFixture::Backup(const BackupRun& run)
{
    // A new recorder per run, so reports and end counts never carry over from an earlier backup.
    m_progress = std::make_unique<RecordingProgress>(run.cancelOn, run.throwOn, run.onReport);
    auto* worker = new WorkerThread(m_progress.get());
    if (worker->Create() != wxTHREAD_NO_ERROR) {
        // A thread whose Create failed has not started, so it is deleted here.
        delete worker;
        ADD_FAILURE() << "cannot create the worker thread";
        return {};
    }
    // Every option is set before Run, since the worker reads them on its own thread.
    worker->m_connection = m_qbo.get();
    worker->m_backupFolder = wxString::FromUTF8(run.folder.empty() ? m_out.path() : run.folder);
    worker->m_saveXml = run.xml;
    worker->m_saveJson = run.json;
    worker->m_saveCsv = run.csv;
    worker->m_structuredXml = run.structuredXml;
    worker->m_structuredJson = run.structuredJson;
    worker->m_saveAttachments = run.attachments;
    worker->m_changesOnly = run.changesOnly;
    // A cap of zero or less keeps the worker's default.
    if (run.cdcCap > 0)
        worker->SetCdcCap(run.cdcCap);
    worker->SetPauses(run.pauseMs, run.throttleWaitMs);
    if (worker->Run() != wxTHREAD_NO_ERROR) {
        ADD_FAILURE() << "cannot start the worker thread";
        return {};
    }
    // The worker deletes itself; from here on only the progress is ours.
    EXPECT_TRUE(m_progress->WaitForEnd());
    EXPECT_EQ(m_progress->EndCount(), 1);
    std::string result = m_progress->ResultText().utf8_string();
    // The verdict line follows the first line (and the line about missing attachment files).
    m_verdict.clear();
    // Only a verdict before the first blank line counts. Example: "Done\nVerified: 12
    // files\n\nDetails" sets m_verdict to "Verified: 12 files" and returns "Done\n\nDetails".
    const size_t paragraph = result.find("\n\n");
    // Both prefixes are tried; if both occur, the second one found replaces m_verdict.
    for (const char* start : {"\nVerified: ", "\nNot verified: "}) {
        const size_t at = result.find(start);
        if (at == std::string::npos || at > paragraph)
            continue;
        const size_t end = result.find('\n', at + 1);
        m_verdict = result.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        result.erase(at, m_verdict.size() + 1);
    }
    return result;
}

bool BackupFixture::IsVerificationFile(const std::string& name)
{
    return name.find("-Manifest-") != std::string::npos || name.find("-Report-") != std::string::npos;
}

std::vector<std::string> BackupFixture::FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    // Manifest and report files are left out, so tests can compare the data files alone.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (!IsVerificationFile(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    // Sorted because directory order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> BackupFixture::AllFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string BackupFixture::StampOf(const std::vector<std::string>& files) const
{
    // The stamp is the 17 characters after the company's CompanyInfo prefix; an empty string means
    // no such file is in the list.
    const std::string prefix =
        SafeNameComponent(wxString::FromUTF8(m_companyName)).utf8_string() + "-CompanyInfo-";
    for (const std::string& name : files)
        if (name.rfind(prefix, 0) == 0)
            return name.substr(prefix.size(), 17); // 2020-10-05-143005
    return {};
}

namespace {

struct CurlCleanup {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// curl write callback: appends the bytes to the string passed as WRITEDATA; returning the full
// size tells curl all of them were taken.
size_t Collect(char* data, size_t size, size_t count, void* out) noexcept
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

} // namespace

std::string BackupFixture::Fetch(const std::string& path, bool json)
{
    // The deleters free the handle and the header list on every return path.
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    std::string body;
    const std::string url = m_sandbox->ApiBaseUrl() + m_sandbox->RealmId() + path;
    std::unique_ptr<curl_slist, ListCleanup> headers(
        curl_slist_append(nullptr, ("Authorization: Bearer " + m_accessToken).c_str()));
    if (json)
        headers.reset(curl_slist_append(headers.release(), "Accept: application/json"));
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    // A 30-second limit stops a stuck request from hanging the test.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    // A failed transfer is reported, but the body collected so far is still returned.
    EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_OK) << url;
    return body;
}

std::string BackupFixture::FetchQuery(const std::string& query, bool json)
{
    // The escaped copy is curl's own allocation, so it is released with curl_free.
    char* escaped = curl_easy_escape(nullptr, query.c_str(), static_cast<int>(query.size()));
    const std::string path = std::string("/query?query=") + escaped;
    curl_free(escaped);
    return Fetch(path, json);
}

std::string BackupFixture::FetchCompanyInfo(bool json)
{
    return Fetch("/companyinfo/" + m_sandbox->RealmId(), json);
}

std::string BackupFixture::FetchCdc(const std::string& entities, const std::string& changedSince, bool json)
{
    char* since = curl_easy_escape(nullptr, changedSince.c_str(), static_cast<int>(changedSince.size()));
    // Only the timestamp is escaped; the entity list goes into the path as given.
    const std::string path = "/cdc?entities=" + entities + "&changedSince=" + since;
    curl_free(since);
    return Fetch(path, json);
}

std::vector<std::string> BackupFixture::Queries() const
{
    std::vector<std::string> queries;
    // Count queries are left out, so only the data queries remain.
    for (const auto& entry : m_sandbox->Journal())
        if (!entry.query.empty() && entry.query.rfind("select count(*)", 0) != 0)
            queries.push_back(entry.query);
    return queries;
}

std::vector<std::string> BackupFixture::CountQueries() const
{
    std::vector<std::string> queries;
    for (const auto& entry : m_sandbox->Journal())
        if (entry.query.rfind("select count(*)", 0) == 0)
            queries.push_back(entry.query);
    return queries;
}

std::string WithoutTime(std::string answer)
{
    // Blanks the value of every time attribute in XML and every time key in JSON, keeping the
    // quotes: time="12:00" becomes time="".
    for (const std::string marker : {"time=\"", "\"time\":\""}) {
        // Searching again from at + 1 after an erase still finds the next marker, since the erase
        // only shortens text after the current one.
        for (size_t at = answer.find(marker); at != std::string::npos; at = answer.find(marker, at + 1)) {
            const size_t start = at + marker.size();
            const size_t end = answer.find('"', start);
            if (end != std::string::npos)
                answer.erase(start, end - start);
        }
    }
    return answer;
}

std::string WithoutFreshAddresses(std::string answer)
{
    for (size_t at = answer.find("?Expires="); at != std::string::npos;
         at = answer.find("?Expires=", at + 1)) {
        // Everything from ?Expires= up to the closing quote or the next tag is cut, so freshly
        // signed addresses compare equal.
        const size_t end = answer.find_first_of("\"<", at);
        answer.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return answer;
}

} // namespace tk::test
