#pragma once
// The server core that the sandbox's services share: Sandbox::Impl holds the options, the companies
// (one Realm each: model, name, limit counters, books), the token store, scripted faults, throttling, the
// journal and the clock. Server.cpp owns start/stop, dispatch and routing, the journal, fault application,
// throttling and intuit_tid; each service (OAuthService.cpp, QueryService.cpp, WebSite.cpp, ...) defines its
// own members below. A new service adds its handler here and a branch in Route() or QueryService's caller.

#include "QboSandbox.h"

#include "Company.h"
#include "Postings.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qbo {

namespace detail {

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string UrlEncode(std::string_view text);
std::string Base64Decode(std::string_view in);
/// Form bodies (application/x-www-form-urlencoded) of the OAuth endpoints.
std::map<std::string, std::string> ParseForm(const std::string& body);
/// Resets the request's connection (TCP RST) without an answer.
void ResetConnection(const httplib::Request& req);

} // namespace detail

using Clock = std::chrono::steady_clock;

/// One company the sandbox serves, with everything Intuit keeps per realm: its model and name, the
/// rate window, the requests in flight, the batch budget and the books its reports are summed from.
struct Realm {
    /// Generates the company of `options` (its seed, size, counts) under this realm id and name.
    Realm(const SandboxOptions& options, std::string realmId, std::string companyName)
        : id(std::move(realmId)), name(std::move(companyName)),
          current(std::make_shared<const detail::Company>(options))
    {
    }

    const std::string id;
    std::string name; // guarded by Sandbox::Impl::mutex

    // The company as it is now. Days of activity and writes replace it with a changed copy, so
    // that an answer keeps the company it started with; take it with Snapshot().
    std::shared_ptr<const detail::Company> current;
    mutable std::mutex companyMutex; // guards `current`
    std::mutex advanceMutex;         // one change (or day of activity) at a time
    std::shared_ptr<const detail::Company> Snapshot() const
    {
        std::lock_guard lock(companyMutex);
        return current;
    }

    // Guarded by Sandbox::Impl::mutex.
    std::deque<Clock::time_point> recentRequests; // admitted Accounting API requests, for the rate limit
    int inFlight = 0;
    std::deque<Clock::time_point> recentBatches; // admitted batches, for the batch budget

    std::mutex booksMutex; // guards the three below
    std::shared_ptr<const detail::Company> booksOf;
    std::shared_ptr<const detail::Ledger> accrualBooks, cashBooks;
};

/// Realm id and company name of the n-th company (0-based): the first keeps the options' own; a
/// numeric realm id counts on (9130350000000001, ...0002, ...), another gets "-2", "-3", ...; a
/// name loses a trailing "_1" and gets "_2", "_3", ... ("Sandbox Company_US_2").
std::string NthRealmId(const SandboxOptions& options, int n);
std::string NthCompanyName(const SandboxOptions& options, int n);

struct Sandbox::Impl {
    explicit Impl(SandboxOptions o);

    struct TokenRec {
        bool refresh = false;
        std::string realm;
        int grant = 0;
        int serial = 0;
        Clock::time_point expires;
        Clock::time_point retires = Clock::time_point::max(); // refresh tokens replaced by a refresh
        bool revoked = false;
    };
    struct CodeRec {
        std::string realm;
        std::string redirectUri;
        Clock::time_point expires;
        bool used = false;
    };

    SandboxOptions options;
    // The companies, the first being the options' own; fixed after construction.
    std::vector<std::unique_ptr<Realm>> realms;
    /// The company of a realm id, or nullptr when the sandbox has none of that id.
    Realm* FindRealm(std::string_view id) const
    {
        for (const auto& r : realms) {
            if (r->id == id) {
                return r.get();
            }
        }
        return nullptr;
    }
    /// The company of a realm id; empty or unknown: the first.
    Realm& RealmOrFirst(std::string_view id) const
    {
        Realm* r = FindRealm(id);
        return r ? *r : *realms.front();
    }
    /// The company a local control (/_sandbox/...) names with realm=ID, by default the first; nullptr
    /// after answering 404 when the sandbox has no such company.
    Realm* ControlRealm(const httplib::Request& req, httplib::Response& res) const;
    /// Applies `days` days of activity (clamped to kMaxAdvanceDays) of `changesPerDay` changes each
    /// (0: the company's default) to one company, then moves the clock on by as many days.
    void AdvanceDays(Realm& co, int days, long changesPerDay);
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex; // guards everything below, and each Realm's name and limit counters
    std::unordered_map<std::string, TokenRec> tokens;
    std::unordered_map<std::string, CodeRec> codes;
    IssuedSecrets issued; // kept after the records above are dropped
    int lastGrant = 0;
    int lastSerial = 0;
    std::vector<Fault> faults;
    int rateLimit;
    int concurrencyLimit;
    long long latencyMs;
    bool autoApprove;
    std::string versionsTxt;
    std::deque<JournalEntry> journal;
    std::mt19937_64 random;
    std::string signingKey; // of file-host addresses; set once at construction

    std::atomic<long long> clockOffsetSeconds{0};
    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stopping = false;

    Clock::time_point Now() const { return Clock::now() + std::chrono::seconds(clockOffsetSeconds.load()); }

    // Waits, or returns false at once when the server stops.
    bool Pause(std::chrono::milliseconds ms)
    {
        std::unique_lock lock(stopMutex);
        return !stopCv.wait_for(lock, ms, [this] { return stopping; });
    }

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string RedirectUrl() const { return BaseUrl() + kRedirectPagePath; }
    bool RedirectRegistered(const std::string& uri) const
    {
        return uri == RedirectUrl() || std::find(options.redirectUris.begin(), options.redirectUris.end(),
                                                 uri) != options.redirectUris.end();
    }

    std::string RandomText(std::size_t n, const char* alphabet)
    {
        const std::size_t size = std::strlen(alphabet);
        std::string out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            out += alphabet[random() % size];
        }
        return out;
    }
    static constexpr const char* kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr const char* kB64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

    // Locked: notes an issued secret; a long run keeps only the latest ones.
    static void Remember(std::vector<std::string>& list, const std::string& secret)
    {
        if (list.size() >= 10000) {
            list.erase(list.begin(), list.begin() + 1000);
        }
        list.push_back(secret);
    }

    // Locked: issues an access and a refresh token of a grant.
    TokenSet IssueLocked(const std::string& realm, int grant);

    bool Usable(const TokenRec& t) const;

    const TokenRec* FindLocked(const std::string& token, bool refresh) const;

    void RevokeGrantLocked(int grant);

    std::string IssueCodeLocked(const std::string& redirectUri, const std::string& realm);

    // Takes the first scripted fault of scope Api, Writes or Any that matches a write of `entity`:
    // the record's Id (empty for a create) and the body's fields.
    bool TakeWriteFault(int entity, const std::string& id, const detail::BodyNode& body, Fault& out);
    // Locked: a matching fault `it` lets one more request through while it has `skip` left (false);
    // otherwise it is copied to `out` and counted down, and dropped when spent (true).
    bool Spend(std::vector<Fault>::iterator it, Fault& out);
    // Takes the first scripted fault that matches the request, counting it down.
    // `id`: the attachable a file-host or /download request is about, else empty.
    bool TakeFault(FaultScope scope, int entity, int page, Fault& out, const std::string& id = {});
    /// The same for an API endpoint named other than by an entity (a report, "cdc"): a fault for no
    /// id and no page whose entity is empty or `name` (in any case).
    bool TakeNamedFault(const std::string& name, Fault& out);

    void Record(JournalEntry&& entry);

    /// What an answer about `co` needs: its name, its realm, its file-host addresses, and the time
    /// `time` (an Intuit time; empty: now).
    detail::AnswerContext ContextOf(Realm& co, std::string time = {});

    // ---- answers --------------------------------------------------------------------------

    static void Json(httplib::Response& res, int status, const std::string& body);

    std::string Time() const
    {
        return detail::IntuitTime(std::chrono::system_clock::now() +
                                  std::chrono::seconds(clockOffsetSeconds.load()));
    }

    void Throttled(httplib::Response& res) const;

    void Unauthorised(httplib::Response& res) const;

    void ApiFault(httplib::Response& res, bool json, int status, const std::string& type,
                  const std::string& code, const std::string& message, const std::string& detailText) const;

    void HtmlPage(httplib::Response& res, int status, const std::string& title,
                  const std::string& bodyHtml) const;

    // Applies a scripted fault to an answer that would otherwise be `body`.
    void ApplyFault(const Fault& f, const httplib::Request& req, httplib::Response& res, bool json);

    // ---- OAuth ----------------------------------------------------------------------------

    void Discovery(httplib::Response& res);

    static std::string WithParams(const std::string& uri, const std::string& params);

    void Authorise(const httplib::Request& req, httplib::Response& res);

    void ConsentPage(httplib::Response& res, std::map<std::string, std::string>& p);

    // Client authentication of the token and revocation endpoints: HTTP Basic, or the client
    // credentials in the form body. Returns the client id, or empty when it fails.
    std::string ClientOf(const httplib::Request& req, const std::map<std::string, std::string>& form) const;

    std::string TokenAnswer(const TokenSet& set) const;

    void Token(const httplib::Request& req, httplib::Response& res);

    void Revoke(const httplib::Request& req, httplib::Response& res);

    // ---- Accounting API ---------------------------------------------------------------------

    // Admits an Accounting API request (token, throttle, latency) and hands it to its service.
    void Api(const httplib::Request& req, httplib::Response& res, JournalEntry& entry);

    // ---- services (one source file each) ------------------------------------------------------

    // QueryService.cpp: query (select * and count(*)), companyinfo, preferences, and the fault
    // answers for operations this service does not offer.
    void QueryService(const httplib::Request& req, httplib::Response& res, JournalEntry& entry, Realm& co,
                      const std::string& resource, bool json);

    void Dispatch(const httplib::Request& req, httplib::Response& res);

    // BatchService.cpp: POST .../batch (after admission): query items answered one by one.
    void BatchService(const httplib::Request& req, httplib::Response& res, Realm& co, bool json);

    // CdcService.cpp: GET .../cdc (after admission), and the local control that advances the
    // company by days of activity (POST /_sandbox/advance[?realm=ID]).
    void CdcService(const httplib::Request& req, httplib::Response& res, Realm& co, bool json);
    void AdvanceControl(const httplib::Request& req, httplib::Response& res);

    // Everything outside the Accounting API: OAuth endpoints, then the web site.
    void Route(const httplib::Request& req, httplib::Response& res, FaultScope scope);

    // DownloadService.cpp: GET .../download/{id} (after admission), the file host, and the
    // pre-signed addresses they share.
    void DownloadService(const httplib::Request& req, httplib::Response& res, Realm& co,
                         const std::string& id, bool json);
    void FileHostService(const httplib::Request& req, httplib::Response& res);
    /// A fresh file-host address of an attachment of a realm, valid for options.downloadUrlLifetime.
    std::string FileUrl(const std::string& realm, const std::string& id) const;
    std::string Sign(const std::string& realm, const std::string& id, long long expires) const;
    /// Seconds since 1970 on the sandbox's clock (AdvanceClock moves it).
    long long EpochNow() const;
    /// The same, rounded up to the next whole second: the time of a write, so that a change is
    /// never stamped before an answer given earlier in its second (CDC may then report it twice,
    /// but never miss it).
    long long EpochNowCeil() const;
    // An object-store error answer of the file host (403, 404).
    void FileHostError(httplib::Response& res, int status, const std::string& code,
                       const std::string& message) const;

    // ReportService.cpp: GET .../reports/{name} (after admission): TrialBalance, BalanceSheet,
    // ProfitAndLoss, summed from the company's postings.
    void ReportService(const httplib::Request& req, httplib::Response& res, Realm& co,
                       const std::string& report, bool json);
    // The books of a company on one basis, built on first use and kept until the company changes.
    static std::shared_ptr<const detail::Ledger> Books(Realm& co, bool cash,
                                                       const std::shared_ptr<const detail::Company>& of);

    // WriteService.cpp: creates, updates and deletions (POST .../{entity}), uploads (POST
    // .../upload), after admission; staged accidents and their control (/_sandbox/accident).
    void WriteService(const httplib::Request& req, httplib::Response& res, Realm& co,
                      const std::string& resource, bool json);
    void UploadService(const httplib::Request& req, httplib::Response& res, Realm& co, bool json);
    void AccidentControl(const httplib::Request& req, httplib::Response& res);
    bool Stage(Realm& co, const std::string& action, const std::string& entity, const std::string& id);
    // Changes a copy of the company and makes it the current one when `change` returns true;
    // one change (or day of activity) at a time.
    static bool Mutate(Realm& co, const std::function<bool(detail::Company&)>& change);
    void WriteFault(httplib::Response& res, bool json, const detail::WriteOutcome& outcome) const;

    // WebSite.cpp: the maker's web site and the sandbox's own index page.
    void WebSite(const httplib::Request& req, httplib::Response& res);

    std::string RandomTid();
};

} // namespace qbo
