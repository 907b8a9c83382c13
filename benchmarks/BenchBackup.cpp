// Whole-backup benchmark: a 50 000-record sandbox company, backed up once in each output form with
// the pauses and throttling waits set to zero, so that all the time measured is spent outside them.
// Each form is backed up with its manifest (hashes, QuickBooks' counts, report snapshots) and
// without, which gives the manifest's share of a backup; then the last backup is verified, which
// gives verify's throughput (files just written, so read from the page cache).
//
// The sandbox builds every answer anew, which costs it about as much as the client's whole work on
// a page. So every answer is recorded from the sandbox once, and the timed runs fetch them from a
// small server in this process that sends the recorded bytes from memory: the time measured is the
// client's request path (libcurl over loopback into the response file, the answer checks) and the
// engine's own work, plus the replay server's small share, which is printed separately.
//   bench_backup [records=50000] [only forms whose name contains this] [runs per form=3]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <wx/init.h>
#include <wx/log.h>

#include "Common/EasyCurl.h"
#include "QBCommon/AccessFile.h"
#include "QBCommon/QBOnline.h"
#include "QBCommon/UserPrompts.h"
#include "QboSandbox.h"
#include "backup/BackupFiles.h"
#include "backup/BackupProgress.h"
#include "backup/WorkerThread.h"
#include "BenchSupport.h"
#include "verify/Sha256.h"
#include "verify/Verify.h"

namespace {

using tk::bench::FirstCompany;
using tk::bench::WaitForEnd;

size_t Append(char* data, size_t size, size_t count, void* out) noexcept
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Keeps the Content-Type and Content-Encoding lines of a recorded answer.
size_t KeepHeader(char* data, size_t size, size_t count, void* out) noexcept
{
    const std::string line(data, size * count);
    for (const char* name : {"content-type:", "content-encoding:"}) {
        if (line.size() > std::strlen(name) && strncasecmp(line.c_str(), name, std::strlen(name)) == 0)
            static_cast<std::string*>(out)->append(line); // ends in CR LF
    }
    return size * count;
}

// The date a backup asks exchange rates for.
wxString Today()
{
    return wxDateTime::Now().Format("%Y-%m-%d");
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Serves recorded answers from memory on 127.0.0.1, one connection at a time (keep-alive), so that
// a timed backup spends no time generating answers. An answer is chosen by the request target as
// sent and by whether the request accepts JSON; it goes out with the status, Content-Type and
// Content-Encoding the sandbox gave it, in one write. The time from a complete request to the last
// byte handed to the socket is summed as the server's share.
class ReplayServer {
public:
    ~ReplayServer() { Stop(); }

    void Record(bool json, const std::string& target, std::string headers, const std::string& body)
    {
        std::string& answer = m_answers[Key(json, target)];
        answer = "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: keep-alive\r\n\r\n";
        answer += body;
        m_bytes[json] += body.size();
    }
    size_t Answers() const { return m_answers.size(); }
    /// The Content-Encoding of the recorded answers ("none" when they were sent as they are).
    std::string Encoding() const
    {
        std::string encoding = "none";
        for (const auto& [key, answer] : m_answers) {
            const size_t at = answer.find("\r\nContent-Encoding: ");
            if (at != std::string::npos && at < answer.find("\r\n\r\n"))
                encoding = answer.substr(at + 20, answer.find('\r', at + 2) - at - 20);
        }
        return encoding;
    }
    double RecordedMegabytes(bool json) const { return static_cast<double>(m_bytes[json]) / 1e6; }

    bool Start()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listen < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
        return true;
    }
    void Stop()
    {
        if (m_listen >= 0) {
            ::shutdown(m_listen, SHUT_RDWR);
            ::close(m_listen);
            m_listen = -1;
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    /// Requests answered and the server's time since the last reset.
    void ResetCounters()
    {
        m_requests = 0;
        m_nanos = 0;
    }
    long Requests() const { return m_requests; }
    double ServerSeconds() const { return static_cast<double>(m_nanos) / 1e9; }

private:
    static std::string Key(bool json, const std::string& target) { return (json ? "J " : "X ") + target; }

    void Serve()
    {
        for (;;) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                return;
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Converse(client);
            ::close(client);
        }
    }

    void Converse(int client)
    {
        std::string in;
        char buffer[16384];
        for (;;) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    return;
                in.append(buffer, static_cast<size_t>(got));
            }
            const auto start = std::chrono::steady_clock::now();
            const std::string request = in.substr(0, end + 2);
            in.erase(0, end + 4); // requests of the backup have no body
            const size_t targetStart = request.find(' ') + 1;
            const std::string target =
                request.substr(targetStart, request.find(' ', targetStart) - targetStart);
            std::string lower = request;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const bool json = lower.find("\r\naccept: application/json") != std::string::npos;
            const auto found = m_answers.find(Key(json, target));
            const std::string& answer = found != m_answers.end() ? found->second : m_notFound;
            for (size_t sent = 0; sent < answer.size();) {
                const ssize_t put = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (put <= 0)
                    return;
                sent += static_cast<size_t>(put);
            }
            m_nanos +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                    .count();
            ++m_requests;
        }
    }

    std::map<std::string, std::string> m_answers;
    size_t m_bytes[2] = {0, 0};
    const std::string m_notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<long> m_requests{0};
    std::atomic<std::int64_t> m_nanos{0};
};

// Fetches `target` from the sandbox as the backup's client asks for it (same Accept and
// Accept-Encoding lines) and keeps the answer undecoded for the replay server. False unless the
// answer has status 200.
bool RecordAnswer(CURL* curl, const std::string& base, const std::string& target, bool json,
                  const std::string& token, ReplayServer& replay)
{
    std::string body, headers;
    curl_slist* lines = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
    if (json)
        lines = curl_slist_append(lines, "Accept: application/json");
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, (base + target).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    long status = 0;
    const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_slist_free_all(lines);
    if (ok)
        replay.Record(json, target, headers, body);
    return ok;
}

// The request target of every query page of an entity type, as the client sends it.
std::vector<std::string> PageTargets(const qbo::Sandbox& sandbox, const std::string& entity)
{
    std::vector<std::string> targets;
    for (int page = 1;; ++page) {
        targets.push_back("/v3/company/" + sandbox.RealmId() + "/query?query=" +
                          URLEncode(tk::PageQuery(entity, page, Today()), true).utf8_string());
        if (sandbox.EntityCount(entity) < page * static_cast<long>(tk::BackupPageSize))
            break;
    }
    // The count asked for after the pages (Preferences has none).
    if (entity != "Preferences")
        targets.push_back("/v3/company/" + sandbox.RealmId() +
                          "/query?query=" + URLEncode(tk::CountQuery(entity, Today()), true).utf8_string());
    return targets;
}

// The report snapshots a backup keeps.
std::vector<std::string> ReportTargets(const qbo::Sandbox& sandbox)
{
    std::vector<std::string> targets;
    for (const tk::ReportSnapshot& r : tk::ReportSnapshots)
        targets.push_back("/v3/company/" + sandbox.RealmId() + "/reports/" + r.report +
                          "?date_macro=" + URLEncode(r.dateMacro, false).utf8_string());
    return targets;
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
    options.multicurrency = true; // every queryable type has its pages, exchange rates too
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

    // Every answer of a backup, recorded once in each form. The time the sandbox takes here to
    // build and send the pages is printed for reference; it is not part of the figures below.
    const qbo::TokenSet tokens = sandbox.IssueTokensFor();
    ReplayServer replay;
    {
        CURL* curl = curl_easy_init();
        const std::string companyInfo =
            "/v3/company/" + sandbox.RealmId() + "/companyinfo/" + sandbox.RealmId();
        for (bool json : {false, true}) {
            if (!RecordAnswer(curl, sandbox.BaseUrl(), companyInfo, json, tokens.accessToken, replay)) {
                std::fprintf(stderr, "cannot record the company information\n");
                return 1;
            }
            const auto start = std::chrono::steady_clock::now();
            for (const std::string& target : ReportTargets(sandbox)) {
                if (!RecordAnswer(curl, sandbox.BaseUrl(), target, json, tokens.accessToken, replay)) {
                    std::fprintf(stderr, "cannot record %s\n", target.c_str());
                    return 1;
                }
            }
            for (const std::string& entity : qbo::Sandbox::QueryableEntities()) {
                for (const std::string& target : PageTargets(sandbox, entity)) {
                    if (!RecordAnswer(curl, sandbox.BaseUrl(), target, json, tokens.accessToken, replay)) {
                        std::fprintf(stderr, "cannot record %s\n", target.c_str());
                        return 1;
                    }
                }
            }
            std::printf("%-34s %7.1f ms per page (sandbox building and sending; not counted below)\n",
                        json ? "recording the sandbox's JSON pages" : "recording the sandbox's XML pages",
                        Seconds(start) * 1000 / pages);
        }
        curl_easy_cleanup(curl);
    }
    std::printf("recorded: %zu answers, %.1f MB XML and %.1f MB JSON as sent (content encoding: %s)\n",
                replay.Answers(), replay.RecordedMegabytes(false), replay.RecordedMegabytes(true),
                replay.Encoding().c_str());
    if (!replay.Start()) {
        std::fprintf(stderr, "the replay server did not start\n");
        return 1;
    }

    const std::filesystem::path work = std::filesystem::temp_directory_path() / "tallykeep-bench-backup";
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    AccessFile access(wxString::FromUTF8((work / "access").string()));
    const wxString clientId = wxString::FromUTF8(sandbox.ClientId());
    if (!tk::bench::StoreCompany(access, clientId, wxString::FromUTF8(sandbox.CompanyName()),
                                 wxString::FromUTF8(tokens.realmId), tokens.accessToken, tokens.refreshToken))
        return 1;
    // Tokens come from the sandbox; every Accounting API request goes to the replay server.
    QBOnline::Endpoints endpoints;
    endpoints.discoveryUrl = wxString::FromUTF8(sandbox.DiscoveryUrl());
    endpoints.apiBaseUrl = wxString::FromUTF8(replay.BaseUrl() + "/v3/company/");
    endpoints.redirectUrl = wxString::FromUTF8(sandbox.RedirectUrl());
    QBOnline qbo(endpoints);
    FirstCompany prompts;
    qbo.SetPrompts(&prompts);
    if (!qbo.Connect(&access, clientId, wxString::FromUTF8(sandbox.ClientSecret()))) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }

    const auto print = [&](const std::string& what, double seconds, const std::string& tail) {
        const double server = replay.ServerSeconds();
        std::printf(
            "%-34s %7.2f ms per page, server %5.2f, client %6.2f (%d pages, %ld requests, %.2f s)%s\n",
            what.c_str(), seconds * 1000 / pages, server * 1000 / pages, (seconds - server) * 1000 / pages,
            pages, replay.Requests(), seconds, tail.c_str());
    };

    // The connection's request path alone: every query page fetched into the response file and
    // checked, nothing saved.
    for (bool json : {false, true}) {
        replay.ResetCounters();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& entity : qbo::Sandbox::QueryableEntities()) {
            for (int page = 1;; ++page) {
                if (!qbo.GetQueryToFile(tk::PageQuery(entity, page, Today()), json)) {
                    std::fprintf(stderr, "request failed: %s page %d\n", entity.c_str(), page);
                    return 1;
                }
                if (sandbox.EntityCount(entity) < page * static_cast<long>(tk::BackupPageSize))
                    break;
            }
        }
        print(json ? "requests alone, JSON" : "requests alone, XML", Seconds(start), "");
    }

    struct Form {
        const char* what;
        bool xml, json, csv, structured;
    };
    double plainSeconds = 0; // the median backup of the form without its manifest
    const Form forms[] = {
        {"XML structured", true, false, false, true},
        {"XML raw", true, false, false, false},
        {"JSON structured", false, true, false, true},
        {"JSON raw", false, true, false, false},
        {"CSV", false, false, true, true},
    };
    const std::string only = argc > 2 ? argv[2] : "";
    // Each form is backed up `runs` times; the run with the median time is printed, with the fastest
    // and the slowest. Before every run the previous output is deleted and everything written so
    // far is flushed to the disk, so that no run pays for the write-back of another.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::filesystem::path folder = work / "out";
    for (const Form& form : forms) {
        for (const bool manifest : {false, true}) {
            if (!only.empty() && std::string(form.what).find(only) == std::string::npos)
                continue;
            struct Run {
                double seconds, serverSeconds;
                long requests;
                std::string result;
            };
            std::vector<Run> done;
            for (int run = 0; run < runs; ++run) {
                std::filesystem::remove_all(folder);
                ::sync();
                WaitForEnd progress;
                auto* worker = new WorkerThread(&progress);
                worker->Create();
                worker->m_connection = &qbo;
                worker->m_backupFolder = wxString::FromUTF8(folder.string());
                worker->m_saveXml = form.xml;
                worker->m_saveJson = form.json;
                worker->m_saveCsv = form.csv;
                worker->m_saveAttachments = false; // timed by bench_attachments
                worker->m_structuredXml = worker->m_structuredJson = form.structured;
                worker->m_writeManifest = manifest;
                worker->SetPauses(0, 0);
                replay.ResetCounters();
                const auto start = std::chrono::steady_clock::now();
                worker->Run();
                progress.Wait();
                done.push_back({Seconds(start), replay.ServerSeconds(), replay.Requests(),
                                progress.ResultText().utf8_string()});
            }
            std::sort(done.begin(), done.end(),
                      [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
            const Run& median = done[done.size() / 2];
            std::printf(
                "%-34s %7.2f ms per page, server %5.2f, client %6.2f (%d pages, %ld requests, %.2f s; "
                "%d runs %.2f to %.2f ms per page) - %s\n",
                (std::string("backup, ") + form.what + (manifest ? ", manifest" : "")).c_str(),
                median.seconds * 1000 / pages, median.serverSeconds * 1000 / pages,
                (median.seconds - median.serverSeconds) * 1000 / pages, pages, median.requests,
                median.seconds, runs, done.front().seconds * 1000 / pages, done.back().seconds * 1000 / pages,
                median.result.c_str());
            if (manifest) {
                std::printf("%-34s %+6.1f %% of the backup's time (median against median)\n",
                            "  the manifest's share", (median.seconds / plainSeconds - 1) * 100);
            } else {
                plainSeconds = median.seconds;
            }
        }
    }

    // verify of the last backup: every file hashed, parsed and its records counted.
    const std::vector<tk::verify::BackupInfo> backups = tk::verify::FindBackups(folder.string());
    if (!backups.empty() && backups.front().manifest) {
        // The hashes alone, for comparison: what verify costs beyond reading and hashing is parsing.
        auto start = std::chrono::steady_clock::now();
        std::uint64_t hashed = 0;
        for (const tk::verify::ManifestFile& f : backups.front().manifest->files) {
            std::string sha256, error;
            std::uint64_t size = 0;
            tk::verify::HashFile((folder / f.path).string(), sha256, size, error);
            hashed += size;
        }
        const double hashSeconds = Seconds(start);
        std::printf("%-34s %7.1f MB/s (%.1f MB)\n", "SHA-256 of the same files",
                    static_cast<double>(hashed) / 1e6 / hashSeconds, static_cast<double>(hashed) / 1e6);
        start = std::chrono::steady_clock::now();
        const tk::verify::VerifyResult r = tk::verify::VerifyBackup(folder.string(), backups.front());
        const double seconds = Seconds(start);
        std::printf("%-34s %7.1f MB/s (%zu files, %.1f MB in %.2f s; %s)\n", "verify of the last backup",
                    static_cast<double>(r.bytesRead) / 1e6 / seconds, r.files.size(),
                    static_cast<double>(r.bytesRead) / 1e6, seconds,
                    tk::verify::Judge(backups.front(), r).text.c_str());
    }
    qbo.Disconnect(); // stores the tokens in the access file, which goes next
    std::filesystem::remove_all(work);
    return 0;
}
