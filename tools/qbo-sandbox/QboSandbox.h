#pragma once
// qbo-sandbox: a local stand-in for Intuit's QuickBooks Online services and for the maker's web
// site, for tests and the demo.
//
// Include as `#include "QboSandbox.h"` and link the CMake target `qbo_sandbox`. The library does
// not depend on the application's core.
//
// What it serves on 127.0.0.1 (paths relative to BaseUrl()):
//   /.well-known/openid_configuration[/]   OpenID discovery document pointing at this server
//   /connect/oauth2                         authorisation (consent page, or at once when approved)
//   /oauth2/v1/tokens/bearer                token endpoint (authorization_code, refresh_token)
//   /v2/oauth2/tokens/revoke                revocation (form body token=... or JSON {"token":...})
//   /v3/company/{realm}/companyinfo/{realm}, /v3/company/{realm}/query, /v3/company/{realm}/preferences
//                                           the Accounting API: CompanyInfo, queries of the 37
//                                           QueryableEntities() (select * and count(*), paging,
//                                           records by Id = 'n' or Id IN ('n', ...), up to 1000
//                                           Ids, with or without the Active condition of name
//                                           lists, ExchangeRate's AsOfDate condition), Preferences
//   /v3/company/{realm}/reports/{TrialBalance|BalanceSheet|ProfitAndLoss}
//                                           reports summed from the journal lines the generated
//                                           transactions post (start_date, end_date, date_macro,
//                                           accounting_method=Cash|Accrual); Intuit's report shape
//   /v3/company/{realm}/download/{id}       a fresh file-host address of an attachment, as text
//   /v3/company/{realm}/cdc?entities=A,B&changedSince=T
//                                           change data capture: the records of the named types
//                                           changed since T (a date, a date-time with or without
//                                           an offset), whole, deleted ones as "Deleted" stubs;
//                                           at most 1000 objects, no paging; 30 days back at most;
//                                           TimeActivity, TaxAgency, TaxCode, TaxRate, JournalCode
//                                           refused
//   POST /v3/company/{realm}/batch          up to 30 query items ({"BatchItemRequest":[{"bId":..,
//                                           "Query":..}]}) answered in one BatchItemResponse, each
//                                           as the query alone would be; 40 batches a minute
//   /files/{realm}/{id}?Expires=..&Signature=..   the file host: attachment bytes by pre-signed
//                                           address, no token (403 expired or bad signature, 404)
//   /soft/Tallykeep/authorised2.html, /soft/versions.txt, /soft/Tallykeep/   the maker's web site
//
//   POST /v3/company/{realm}/{entity}       writes (JSON bodies; the entity in any case, as Intuit's
//                                           paths have it in lower case): a create without Id, an
//                                           update with Id and SyncToken (full, or "sparse":true),
//                                           ?operation=delete with Id and SyncToken. Name lists
//                                           Account, Term, PaymentMethod, Class, Department,
//                                           Customer, Vendor, Employee, Item (made inactive with
//                                           Active false, never deleted); transactions Invoice,
//                                           Payment, SalesReceipt, CreditMemo, RefundReceipt,
//                                           Estimate, Bill, BillPayment, VendorCredit, Purchase,
//                                           PurchaseOrder, Deposit, Transfer, JournalEntry; and
//                                           Attachable. Other types are refused (code 500). The
//                                           checks of a real company answer Intuit's faults: 2020
//                                           required field, 610 missing or inactive reference or
//                                           unknown Id, 6240 duplicate name (customers, vendors and
//                                           employees share one namespace), 6210 duplicate invoice
//                                           number, 5010 stale SyncToken, 2010 malformed JSON, 2080
//                                           a bad amount, 6000 an unbalanced journal entry or an
//                                           over-applied payment. Totals, balances, full names and
//                                           sizes are computed, never taken. A written record is then
//                                           served as written by queries, counts, CDC, reports and
//                                           downloads.
//   POST /v3/company/{realm}/upload         multipart/form-data: file_metadata_N (the Attachable,
//                                           JSON) and file_content_N (the file); answers an
//                                           AttachableResponse; requests over 100 MB are refused
//                                           (HTTP 413); the file is then downloadable, byte for byte
//
//   POST /_sandbox/advance?days=N[&changes=M]   the sandbox's own control, never Intuit's:
//                                           AdvanceDays(N, M); answers JSON, 400 for bad numbers
//   POST /_sandbox/accident?action=delete|edit|deactivate&entity=E&id=N   the sandbox's own
//                                           control: DeleteRecord(), EditRecord(),
//                                           DeactivateRecord(); JSON, 404 for no such record
//
// Every answer carries an `intuit_tid` header, unique per answer, also kept in the journal.
//
// The company changes over time: AdvanceDays() (or SandboxOptions::advanceDays, the control above,
// the executable's --advance-days) applies days of activity and moves the clock on by as many days.
// A day's changes follow from the seed and the day's number: new transactions (invoices, payments
// of invoices, bills, ...), edits (SyncToken and MetaData.LastUpdatedTime move on, values are drawn
// afresh), deletions of transactions nothing refers to, name-list records added, edited and made
// inactive, Attachables added with their files. Every service answers from the changed company:
// queries, count(*), reports, downloads and CDC agree. Of the deactivations, every second one (the
// 2nd, 4th, ... of the company's life) is reported by CDC as a "Deleted" stub, as Intuit's service
// sometimes does; the record itself stays, inactive.
//
// Name lists (Account, Budget, Class, Customer, Department, Employee, Item, PaymentMethod, TaxCode,
// TaxRate, Term, Vendor) hold some inactive records; a query without an Active condition answers
// the active ones only, as Intuit's service does.
//
// Thread safety: every public member may be called from any thread while the server runs.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qbo {

inline constexpr const char* kDefaultClientId = "tallykeep-sandbox-client";
inline constexpr const char* kDefaultClientSecret = "tallykeep-sandbox-secret";
inline constexpr const char* kDefaultRealmId = "9130350000000001";
inline constexpr const char* kDefaultCompanyName = "Sandbox Company_US_1";
/// A company name with characters that are awkward in file names: slash, "..", quotes.
inline constexpr const char* kTrickyCompanyName = "../Tally \"Keep\" / O'Brien: A*B?";
/// Path of the OAuth redirect page on the maker's web site.
inline constexpr const char* kRedirectPagePath = "/soft/Tallykeep/authorised2.html";

/// Preset record counts per entity type. Per-entity counts in SandboxOptions override them.
/// - Tiny:  a handful of each type; Budget is empty; 4 Attachables.
/// - Small: Customer 1000 (an exact multiple of a page, active and inactive), Invoice 1203, tens
///          of the others; 16 Attachables (under 5 MB of files, one of 2.3 MB).
/// - Demo:  a few thousand records (Customer 2000, Invoice 4321, ...).
/// - Large: Invoice 120 000, Customer 10 000, JournalEntry 30 000, more of the six newer types,
///          the rest as Demo.
/// Every company has at least the 16 accounts its transactions post to (Account Ids 1-16).
enum class CompanySize { Tiny, Small, Demo, Large };

struct SandboxOptions {
    int port = 0; ///< 0: an ephemeral port
    std::uint64_t seed = 1;
    CompanySize size = CompanySize::Small;
    /// e.g. {"Customer", 10000}; overrides size. CompanyCurrency counts only in a multicurrency
    /// company (2 to 10); ExchangeRate follows it; Attachable adds extraAttachmentSizes.
    std::map<std::string, long> entityCounts;
    std::string realmId = kDefaultRealmId;
    std::string companyName = kDefaultCompanyName;
    /// How many companies (realms) the sandbox serves, at least 1. The first is realmId and
    /// companyName generated from seed; the n-th (n = 2, 3, ...) has realm id realmId + n - 1
    /// (9130350000000002, ...; a realm id that is not a number gets "-n"), the name companyName
    /// without a trailing "_1" plus "_n" ("Sandbox Company_US_2", ...) and seed + n - 1, so the
    /// companies differ. Each has its own rate window, concurrency count, batch budget and changes;
    /// tokens, faults, the clock and the settings below are shared. Companies are generated page
    /// by page on demand, so more of them cost little until they are read.
    int companies = 1;
    std::string clientId = kDefaultClientId;
    std::string clientSecret = kDefaultClientSecret;
    /// Redirect addresses registered for the app besides RedirectUrl(), which always is.
    std::vector<std::string> redirectUris;
    /// Approve authorisation requests at once (no consent page). A request may also ask for this
    /// with the query flag sandbox_auto_approve=1.
    bool autoApprove = true;
    std::chrono::seconds accessTokenLifetime{3600};
    std::chrono::seconds refreshTokenLifetime{8726400};
    /// How long a refresh token stays usable after a refresh has replaced it. 0: at once.
    std::chrono::seconds refreshTokenGrace{0};
    std::chrono::seconds codeLifetime{600};
    int rateLimitPerMinute = 500; ///< Accounting API requests per realm per minute; 0: no limit
    int concurrencyLimit = 10;    ///< concurrent Accounting API requests per realm; 0: no limit
    int batchLimitPerMinute = 40; ///< batch requests per realm per minute; 0: no limit
    std::string versionsTxt = "Ledgerwise,4.2\r\nTallykeep,1.9\r\n";
    std::chrono::milliseconds latency{0}; ///< added to every Accounting API request
    std::size_t journalLimit = 20000;     ///< oldest journal entries are dropped beyond this
    /// A multicurrency company: CompanyCurrency has records, Preferences says MultiCurrencyEnabled
    /// and ExchangeRate answers. Otherwise CompanyCurrency is empty and ExchangeRate is refused.
    bool multicurrency = false;
    /// Lifetime of file-host addresses (TempDownloadUri, /download/{id}); follows AdvanceClock().
    std::chrono::seconds downloadUrlLifetime{900};
    /// Extra file-backed Attachables (PDFs) of exactly these sizes in bytes, after the others.
    /// A size below the smallest PDF (about 600 bytes) gives a CSV file of that size instead.
    std::vector<long long> extraAttachmentSizes;
    /// A deliberately broken TrialBalance: its GrandTotal debit is 0.01 more than its credit (the
    /// rows themselves stay balanced), for a client's check of the report.
    bool unbalancedTrialBalance = false;
    /// A service whose count disagrees: `select count(*)` of the entity answers that many more
    /// records (negative: fewer, not below 0) than its pages hold, e.g. {"Invoice", 1}. Pages and
    /// counts of records by Id are not affected.
    std::map<std::string, long> countSkew;
    /// Days of activity applied at construction (the clock starts that many days on).
    int advanceDays = 0;
    /// Changes a day of activity makes; 0: 8 (Tiny), 40 (Small), 120 (Demo), 300 (Large). At most
    /// 20 000; more than 1000 makes a day whose CDC answer reaches the 1000-object cap.
    long changesPerDay = 0;
};

enum class FaultKind {
    SystemFault,         ///< HTTP 500, SystemFault code 10000 (XML, or JSON when asked for)
    ValidationFault,     ///< HTTP 400, ValidationFault code 2500
    AuthenticationFault, ///< HTTP 401, AuthenticationFault code 100, always XML
    Throttle,            ///< HTTP 429, XML fault code 3001 "ThrottleExceeded"
    HtmlErrorPage,       ///< an HTML error page, status Fault::httpStatus (default 503)
    TruncatedBody,       ///< full Content-Length announced, half the body sent, connection closed
    MalformedBody,       ///< HTTP 200, complete transfer, but the body is cut: broken JSON/XML
    Stall,               ///< headers and part of the body, then silence for Fault::delay, then the rest
    ConnectionReset,     ///< the connection is reset (TCP RST) without a complete answer
    Latency,             ///< the normal answer after Fault::delay
    NotFound,            ///< HTTP 404 with an object-store NoSuchKey body (meant for the file host)
    Expired,             ///< HTTP 403 as for an expired file-host address (meant for the file host)
};

/// Which requests a fault applies to: the Accounting API, the token endpoint, the revocation
/// endpoint, the discovery document, everything else (authorisation page, the maker's web site), or
/// all of them. FileHost is the file host serving attachments (/files/...). On the OAuth endpoints a refusal
/// (a fault answer, an HTML page, a reset) comes instead of the service, so nothing happens there (a code is
/// not used up, a token not rotated); TruncatedBody, MalformedBody, Stall and Latency spoil the answer of a
/// request that did happen.
/// Writes is the Accounting API's creates, updates, deletions and uploads only (Api faults apply
/// to them as well).
enum class FaultScope { Api, Token, Revoke, Discovery, WebSite, Any, FileHost, Writes };

/// One scripted fault, e.g. `qbo::Fault f(qbo::FaultKind::SystemFault); f.entity = "Invoice"; f.page = 2;`
struct Fault {
    explicit Fault(FaultKind k = FaultKind::SystemFault, int n = 1) : kind(k), count(n) {}
    FaultKind kind;
    int count;          ///< matching requests it affects; 0 or less: all until ClearFaults()
    std::string entity; ///< Api only: entity or report ("Invoice", "TrialBalance", ...); empty: any
    int page = 0;       ///< Api only: 1-based page number (from STARTPOSITION, MAXRESULTS); 0: any
    FaultScope scope = FaultScope::Api;
    std::chrono::milliseconds delay{30000}; ///< Stall and Latency
    int httpStatus = 0;                     ///< HtmlErrorPage: status to send (0: 503)
    /// FileHost, and Api requests of /download/{id}: only this attachable's file; writes: only
    /// the update or deletion of the record with this Id; empty: any.
    std::string id;
    /// Writes only: only a write whose body has this top-level field with this value (a
    /// reference's value for a reference), e.g. field "DocNumber", value "1001". Faults with a
    /// field never apply to reads.
    std::string field, value;
    /// Matching requests let through before the fault applies: skip 4 spoils the 5th.
    int skip = 0;
};

/// Parses a fault script: one fault a line, `#` starts a comment. A line is a kind followed by
/// key=value settings, for example
///     throttle count=3
///     system-fault entity=Invoice page=2
///     stall entity=Customer delay=5000
///     html-error-page scope=token status=502
/// Kinds: system-fault validation-fault authentication-fault throttle html-error-page
/// truncated-body malformed-body stall connection-reset latency not-found expired. Keys: count,
/// entity, page, scope (api token revoke discovery website files writes any), delay (ms), status,
/// id, field, value, skip. Faults on writes, for example
///     system-fault scope=writes skip=9                      # the 10th write fails
///     validation-fault scope=writes entity=Invoice field=DocNumber value=1001
///     throttle scope=writes entity=Customer id=57 count=2
/// A refusal (a fault answer, an HTML page, a reset) leaves the company as it was; truncated-body,
/// malformed-body, stall and latency spoil the answer of a write that was made.
/// On failure returns false and sets `error` to a text naming the line.
bool ParseFaultScript(const std::string& text, std::vector<Fault>& faults, std::string& error);

/// One request as the sandbox received it. Credentials are masked: the Authorization header
/// reads "Basic ****" or "Bearer ****", and client_secret in a form body is replaced by "****".
struct JournalEntry {
    std::string method;
    std::string target; ///< path with the query string, as sent
    std::string path;   ///< path without the query string
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status = 0;       ///< HTTP status answered (0 when the connection was reset)
    std::string query;    ///< Accounting API queries: the decoded statement
    std::string clientId; ///< client id of HTTP Basic authentication, if any
    /// Accounting API: serial number of the access token presented (1 for the first token the
    /// sandbox issued, and so on); 0 when no known token was presented.
    int tokenSerial = 0;
    std::string intuitTid; ///< the intuit_tid header of the answer

    /// Value of a header (case-insensitive name), empty if absent.
    std::string Header(const std::string& name) const;
};

/// Every secret the sandbox has handed out, oldest first (the latest 10 000 of each kind).
struct IssuedSecrets {
    std::vector<std::string> accessTokens;
    std::vector<std::string> refreshTokens;
    std::vector<std::string> codes; ///< authorisation codes
};

/// One Attachable record. Note-only records have hasFile false, no file name, type or size.
struct AttachmentInfo {
    std::string id, fileName, contentType;
    long long size = 0;
    bool hasFile = false;
};

struct TokenSet {
    std::string accessToken;
    std::string refreshToken;
    int accessSerial = 0;
    std::string realmId;
};

class Sandbox {
public:
    explicit Sandbox(SandboxOptions options = {});
    ~Sandbox(); ///< stops the server
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    /// Starts listening on 127.0.0.1 and returns the port, or 0 on failure.
    int Start();
    /// Stops the server; stalled answers are cut off. Safe to call twice.
    void Stop();

    int Port() const;
    std::string BaseUrl() const;        ///< "http://127.0.0.1:PORT"
    std::string DiscoveryUrl() const;   ///< BaseUrl() + "/.well-known/openid_configuration/"
    std::string ApiBaseUrl() const;     ///< BaseUrl() + "/v3/company/"
    std::string WebSiteBaseUrl() const; ///< BaseUrl()
    std::string RedirectUrl() const;    ///< BaseUrl() + kRedirectPagePath
    std::string RealmId() const;        ///< the first company's
    /// Every company's realm id, the first company's first (SandboxOptions::companies).
    std::vector<std::string> RealmIds() const;
    std::string ClientId() const;
    std::string ClientSecret() const;

    // Tokens
    /// Issues tokens for the realm (default: the company's) as if the user had authorised the app.
    /// Tokens of another realm are refused by the Accounting API, like a wrong token/realm pair.
    TokenSet IssueTokensFor(const std::string& realmId = {});
    /// Issues an authorisation code as the consent step would (redirect default: RedirectUrl()),
    /// granting the company of `realmId` (default: the first).
    std::string IssueAuthorizationCode(const std::string& redirectUri = {}, const std::string& realmId = {});
    void ExpireAccessTokens();
    void ExpireRefreshTokens();
    void RevokeAll();
    /// Moves the sandbox's clock forward (token expiry, codes and the rate window follow it).
    void AdvanceClock(std::chrono::seconds by);
    /// Applies `days` days of activity (at most 366) of `changesPerDay` changes each (0: the
    /// default of the company's size; at most 20 000), each day's changes spread over the 24 hours
    /// from the clock on, then moves the clock on by `days` days. Same seed, same days, same
    /// changes (their times follow the clock).
    void AdvanceDays(int days, long changesPerDay = 0);
    /// Days of activity applied so far.
    int DaysOfActivity() const;
    /// Changes a day makes by default for a company of that size.
    static long DefaultChangesPerDay(CompanySize size);
    bool IsAccessTokenValid(const std::string& token) const;
    bool IsRefreshTokenValid(const std::string& token) const;
    /// The tokens and authorisation codes issued so far, used or not, valid or not.
    IssuedSecrets Issued() const;

    // Faults and service settings
    void InjectFault(const Fault& fault);
    void ClearFaults();
    void SetRateLimit(int perMinute);
    void SetConcurrencyLimit(int limit);
    void SetLatency(std::chrono::milliseconds latency);
    void SetAutoApprove(bool on);
    void SetVersionsTxt(const std::string& text);

    // Company
    // Of the company of realm `realmId`; empty (or unknown): the first company.
    void RenameCompany(const std::string& name, const std::string& realmId = {});
    std::string CompanyName(const std::string& realmId = {}) const;
    /// Number of records of an entity type, active and inactive: what a complete backup holds
    /// (CompanyInfo and Preferences: 1; ExchangeRate: rates of one day; unknown: -1).
    /// Of the company of realm `realmId` (empty: the first).
    long EntityCount(const std::string& entity, const std::string& realmId = {}) const;
    /// Number of active records: what a query without an Active condition pages through. Equals
    /// EntityCount() for types without inactive records.
    long ActiveCount(const std::string& entity) const;
    /// The 37 entity types that answer `select * from X` (without CompanyInfo), in backup order:
    /// the original 31 (Customer ... Attachable), then CreditCardPayment, RecurringTransaction,
    /// CustomerType, TaxPayment, ReimburseCharge, ExchangeRate. ExchangeRate needs a
    /// multicurrency company and `where AsOfDate = 'YYYY-MM-DD'`.
    static const std::vector<std::string>& QueryableEntities();

    // Staged accidents: the company changes as someone working in the web UI would change it,
    // at the sandbox clock's time, so that queries, counts, reports, downloads and CDC see it.
    // Each returns false when the record does not exist (entity names in any case).
    /// Deletes a transaction or an Attachable (with its file); a name-list record is made
    /// inactive instead, as the web UI does.
    bool DeleteRecord(const std::string& entity, const std::string& id);
    /// A visible edit, SyncToken + 1: a transaction gets the PrivateNote "Changed in the web UI
    /// (SyncToken n)" and one dollar more on its first line with an amount (a journal entry on
    /// both sides; a payment, bill payment or transfer on its total), totals follow; a customer,
    /// vendor or employee a new PrimaryPhone; an item or account that note as Description; an
    /// Attachable that note as Note; other name lists " (edited)" after the Name.
    bool EditRecord(const std::string& entity, const std::string& id);
    /// Makes an active name-list record inactive (SyncToken + 1); false for other types.
    bool DeactivateRecord(const std::string& entity, const std::string& id);

    // Attachments
    /// Every Attachable record in Id order, note-only ones included.
    std::vector<AttachmentInfo> Attachments() const;
    /// The whole file of an attachment (empty when unknown or note-only). For small files.
    std::string AttachmentBytes(const std::string& id) const;
    /// Streams the file of an attachment to `out`; false when unknown or note-only.
    bool WriteAttachmentTo(const std::string& id, std::ostream& out) const;
    /// A fresh pre-signed file-host address of the attachment (empty when unknown or note-only).
    std::string FileHostUrl(const std::string& id) const;

    // Journal
    std::vector<JournalEntry> Journal() const;
    void ClearJournal();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qbo
