/*
 * Runs a loopback HTTP server that imitates the QuickBooks Online OAuth 2.0 endpoints and a
 * read-only slice of its Accounting API, so client code can be tested against it. Every request
 * passes through Impl::Dispatch, which records a masked journal entry, picks a fault scope from
 * the path, and hands the request to Api or Route, applying any scripted Fault to the answer.
 * Tokens and authorisation codes live in Impl maps keyed by the secret string. One mutex guards
 * them together with the faults, limits and journal, while the public Sandbox methods let a test
 * issue, expire or revoke credentials, shift the clock and script faults. Start must run before
 * the URLs carry a real port, and Stop, also called by the destructor, wakes any paused answer
 * before joining the server thread.
 */
#include "QboSandbox.h"

#include "Company.h"
#include "WebPages.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <sstream>
#include <cstring>
#include <thread>
#include <unordered_map>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qbo {

using detail::AllEntities;
using detail::EntityIndex;
using Clock = std::chrono::steady_clock;

namespace {

// The one scope an authorisation request must include; the other known scopes are accepted
// alongside it but are not enough on their own.
constexpr const char* kScope = "com.intuit.quickbooks.accounting";
// Every space-separated scope in an authorisation request must be one of these exact,
// case-sensitive strings, or the client is redirected with invalid_scope.
constexpr const char* kKnownScopes[] = {"com.intuit.quickbooks.accounting",
                                        "com.intuit.quickbooks.payment",
                                        "openid",
                                        "profile",
                                        "email",
                                        "phone",
                                        "address"};

// ASCII case-insensitive comparison; unequal lengths fail before any character is looked at. The
// casts to unsigned char keep std::tolower defined for bytes above 127.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Compares only the first prefix.size() characters, so "bearer abc" starts with "Bearer ". Used
// for Authorization schemes, which are matched without regard to case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Percent-encodes everything except the RFC 3986 unreserved characters, using upper-case hex
// digits: a space becomes "%20" and '&' becomes "%26". Used for values placed into redirect query
// strings.
std::string UrlEncode(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low nibble.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Decodes the standard and the URL-safe alphabets at once and skips padding and whitespace
// anywhere; any other character makes the whole result empty. Bits accumulate six at a time, and a
// byte is emitted whenever eight are available. For "QQ==", 'Q' is 16 twice, giving 1040 with
// twelve bits, and (1040 >> 4) & 0xFF is 65, the byte 'A'. Leftover bits under eight are dropped.
std::string Base64Decode(std::string_view in)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : in) {
        int d;
        if (c >= 'A' && c <= 'Z') {
            d = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            d = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            d = c - '0' + 52;
        } else if (c == '+' || c == '-') {
            d = 62;
        } else if (c == '/' || c == '_') {
            d = 63;
        } else if (c == '=' || std::isspace(static_cast<unsigned char>(c))) {
            continue;
        } else {
            return {};
        }
        // The mask on output keeps only the eight bits just completed, so bits shifted out of the
        // top of value never reach out.
        value = (value << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

// Form bodies (application/x-www-form-urlencoded) of the OAuth endpoints.
std::map<std::string, std::string> ParseForm(const std::string& body)
{
    // Uses cpp-httplib's own query parser, so percent-decoding and '+' handling follow the
    // library. When a key repeats, emplace keeps the first value the library stored.
    std::map<std::string, std::string> form;
    httplib::Params params;
    httplib::detail::parse_query_text(body, params);
    for (const auto& [k, v] : params) {
        form.emplace(k, v);
    }
    return form;
}

// Replaces the value of every client_secret field in a form body with four asterisks and keeps all
// other fields and every '&' separator as they were. For "grant_type=x&client_secret=s" the result
// is "grant_type=x&client_secret=****", and an empty body gives an empty string. Only parts that
// begin exactly with "client_secret=" are matched, so the match is case-sensitive.
std::string MaskFormSecrets(const std::string& body)
{
    std::string out;
    std::size_t pos = 0;
    // Using <= lets a trailing '&' produce a final empty part, so "a&" comes back as "a&" rather
    // than losing the separator.
    while (pos <= body.size()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string::npos) {
            end = body.size();
        }
        std::string part = body.substr(pos, end - pos);
        if (part.rfind("client_secret=", 0) == 0) {
            part = "client_secret=****";
        }
        out += part;
        if (end < body.size()) {
            out += '&';
        }
        pos = end + 1;
    }
    return out;
}

// Reason phrases for the HTML error page fault; any status without an entry is titled with the
// generic "Error".
const char* StatusText(int status)
{
    switch (status) {
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Temporarily Unavailable";
    case 504:
        return "Gateway Time-out";
    case 500:
        return "Internal Server Error";
    default:
        return "Error";
    }
}

// Query statements the client sends: SELECT * | COUNT(*) FROM Entity [STARTPOSITION n] [MAXRESULTS n].
struct Query {
    // Set only when the whole statement parsed and the entity is known. When false, detail holds
    // the message, and parserError tells a syntax error (fault code 4000) from a validation error
    // (4001).
    bool ok = false;
    bool parserError = false;
    std::string detail;
    // Index into AllEntities(), or -1 until the entity name resolves.
    int entity = -1;
    bool count = false;
    // One-based STARTPOSITION, clamped to at least 1; the defaults describe a statement with
    // neither clause.
    long start = 1;
    // MAXRESULTS, which ParseQuery keeps within 1 to 1000.
    long max = 100;
};

// Splits the text into words (letters, digits, '_', '.', '-') and single punctuation characters,
// then walks a fixed grammar with index i. Keywords match without regard to case, while
// EntityIndex looks up the entity name exactly as written. Every error path returns a copy of q
// with detail filled in and ok still false. For "select count(*) from Invoice maxresults 50" the
// tokens are select, count, (, *, ), from, Invoice, maxresults, 50, giving count true, start 1 and
// max 50.
Query ParseQuery(const std::string& text)
{
    Query q;
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' ||
                                       text[j] == '.' || text[j] == '-')) {
                ++j;
            }
            tokens.push_back(text.substr(i, j - i));
            i = j;
        } else {
            tokens.push_back(std::string(1, static_cast<char>(c)));
            ++i;
        }
    }
    // Returns the partly filled Query by value, so any point below can write return
    // parserError(...).
    auto parserError = [&q](const std::string& detail) {
        q.parserError = true;
        q.detail = "QueryParserError: " + detail;
        return q;
    };
    auto validationError = [&q](const std::string& detail) {
        q.detail = "QueryValidationError: " + detail;
        return q;
    };
    if (tokens.empty()) {
        return parserError("The query provided was empty");
    }
    std::size_t i = 0;
    // Matches a keyword at the current position and is false past the end, so the checks below
    // never read beyond tokens.
    auto at = [&](std::string_view word) { return i < tokens.size() && EqualsNoCase(tokens[i], word); };
    // Builds the position part of an error message with a one-based token number, or names end of
    // input when i has run past the last token.
    auto encountered = [&]() {
        return i < tokens.size() ? "Encountered \"" + tokens[i] + "\" at token " + std::to_string(i + 1) + "."
                                 : std::string("Encountered \"<EOF>\".");
    };
    if (!at("select")) {
        return parserError(encountered() + " Was expecting: \"select\"");
    }
    ++i;
    if (at("*")) {
        ++i;
    } else if (at("count") && i + 3 < tokens.size() && tokens[i + 1] == "(" && tokens[i + 2] == "*" &&
               tokens[i + 3] == ")") {
        // COUNT must be followed by exactly the three tokens "(", "*" and ")"; spaces between them
        // are allowed because the tokeniser drops whitespace.
        q.count = true;
        i += 4;
    } else {
        return parserError(encountered() + " Was expecting one of: \"*\" \"count\"");
    }
    if (!at("from")) {
        return parserError(encountered() + " Was expecting: \"from\"");
    }
    ++i;
    if (i >= tokens.size()) {
        return parserError(encountered() + " Was expecting: <IDENTIFIER>");
    }
    // The entity name is consumed without checking it; an unknown name is reported only after the
    // clauses, as a validation error.
    const std::string entityName = tokens[i++];
    bool haveStart = false, haveMax = false;
    while (i < tokens.size()) {
        const bool start = at("startposition"), max = at("maxresults");
        // Each clause may appear once, in either order; anything else after the entity, such as a
        // WHERE, is a parser error.
        if ((!start && !max) || (start && haveStart) || (max && haveMax)) {
            return parserError(encountered() + " This service answers only STARTPOSITION and MAXRESULTS "
                                               "after the entity name.");
        }
        ++i;
        // Digits only, and at most nine of them, so std::stol cannot overflow or throw; a sign or
        // "1e3" is rejected here.
        if (i >= tokens.size() || tokens[i].find_first_not_of("0123456789") != std::string::npos ||
            tokens[i].size() > 9) {
            return parserError(encountered() + " Was expecting: <INTEGER>");
        }
        const long value = std::stol(tokens[i++]);
        if (start) {
            haveStart = true;
            // STARTPOSITION 0 is treated as 1 without an error, unlike MAXRESULTS, whose range is
            // enforced with validation errors.
            q.start = std::max(1L, value);
        } else {
            haveMax = true;
            if (value > 1000) {
                return validationError("value " + std::to_string(value) +
                                       " is too large. Max allowed value is 1000");
            }
            if (value < 1) {
                return validationError("value " + std::to_string(value) +
                                       " is too small. Min allowed value is 1");
            }
            q.max = value;
        }
    }
    // Resolved last, so a syntax error further on is reported before an unknown entity.
    q.entity = EntityIndex(entityName);
    if (q.entity < 0) {
        return validationError("Entity '" + entityName + "' is not queryable");
    }
    q.ok = true;
    return q;
}

// A fresh socket takes the place of the connection's descriptor: the connection itself is closed
// with SO_LINGER 0, which sends a TCP reset, while the server's later writes and close act on the
// harmless stand-in.
void ResetConnection(const httplib::Request& req)
{
    // Finds the accepted socket for this request by scanning the process's open descriptors and
    // matching the local and peer ports against the request. Only IPv4 sockets are considered, and
    // descriptors 0 to 2 are skipped. If none matches, it returns without touching any socket.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return;
    }
    int found = -1;
    while (dirent* ent = readdir(dir)) {
        // Non-numeric entries such as "." and ".." give 0 from atoi, so the check below skips
        // them.
        const int fd = std::atoi(ent->d_name);
        if (fd <= 2) {
            continue;
        }
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) {
            continue;
        }
        len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
            continue;
        }
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    if (found < 0) {
        return;
    }
    // Linger on with a zero timeout makes the close that dup2 performs on the old descriptor abort
    // the connection instead of shutting it down gracefully.
    linger lin{1, 0};
    setsockopt(found, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    // dup2 closes the matched descriptor and puts a new, unconnected socket at the same number, so
    // the server thread still holds a valid descriptor to write to and close later. SOCK_CLOEXEC
    // keeps the extra socket out of child processes.
    const int standIn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (standIn >= 0) {
        dup2(standIn, found);
        close(standIn);
    }
}

} // namespace

// Header names compare case-insensitively; the first matching header wins, and an absent header
// gives an empty string.
std::string JournalEntry::Header(const std::string& name) const
{
    for (const auto& [k, v] : headers) {
        if (EqualsNoCase(k, name)) {
            return v;
        }
    }
    return {};
}

// Holds all server state behind Sandbox. HTTP handlers run on pool threads, so the fields listed
// after mutex are read and written under it; options, company and port are set before the server
// starts listening.
struct Sandbox::Impl {
    // The settings the Set methods can change are copied out of options into their own fields.
    // random is seeded from std::random_device, so tokens and codes differ between runs.
    explicit Impl(SandboxOptions o)
        : options(std::move(o)), company(options.seed, options.size, options.entityCounts),
          companyName(options.companyName), rateLimit(options.rateLimitPerMinute),
          concurrencyLimit(options.concurrencyLimit), latencyMs(options.latency.count()),
          autoApprove(options.autoApprove), versionsTxt(options.versionsTxt), random(std::random_device{}())
    {
    }

    // One issued access or refresh token. grant ties together all tokens that descend from one
    // authorisation, so revoking any of them revokes them all. serial numbers access tokens in
    // issue order and stays 0 for refresh tokens.
    struct TokenRec {
        bool refresh = false;
        std::string realm;
        int grant = 0;
        int serial = 0;
        // End of the lifetime; a token is usable only strictly before both expires and retires, on
        // the Now() clock.
        Clock::time_point expires;
        Clock::time_point retires = Clock::time_point::max(); // refresh tokens replaced by a refresh
        bool revoked = false;
    };
    // An authorisation code. It may be exchanged once, before expires, and only by a token request
    // that names the same redirectUri.
    struct CodeRec {
        std::string realm;
        std::string redirectUri;
        Clock::time_point expires;
        bool used = false;
    };

    SandboxOptions options;
    detail::Company company;
    httplib::Server server;
    std::thread thread;
    // 0 until Start binds a port.
    int port = 0;

    mutable std::mutex mutex; // guards everything below
    std::string companyName;
    std::unordered_map<std::string, TokenRec> tokens;
    std::unordered_map<std::string, CodeRec> codes;
    IssuedSecrets issued; // kept after the records above are dropped
    // Grant and access-token counters; both only grow, so no number is reused within a run.
    int lastGrant = 0;
    int lastSerial = 0;
    // Scripted faults in injection order; count is positive for a limited number of uses, or -1
    // for no limit.
    std::vector<Fault> faults;
    std::deque<Clock::time_point> recentRequests; // admitted Accounting API requests, for the rate limit
    int inFlight = 0;
    int rateLimit;
    int concurrencyLimit;
    long long latencyMs;
    bool autoApprove;
    std::string versionsTxt;
    // Bounded to options.journalLimit entries, oldest dropped first.
    std::deque<JournalEntry> journal;
    std::mt19937_64 random;

    // Seconds added both to the steady clock (token and code lifetimes, the rate window) and to
    // the wall clock (time stamps in answers). It is atomic so it can be read without mutex.
    std::atomic<long long> clockOffsetSeconds{0};
    // Kept apart from mutex so a paused answer does not hold the main lock while it waits.
    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stopping = false;

    // Every lifetime check uses this shifted clock, so AdvanceClock expires tokens without any
    // waiting.
    Clock::time_point Now() const { return Clock::now() + std::chrono::seconds(clockOffsetSeconds.load()); }

    // Waits, or returns false at once when the server stops.
    bool Pause(std::chrono::milliseconds ms)
    {
        // wait_for returns the predicate's value, true only once stopping was set, so the negation
        // reports whether the full delay elapsed.
        std::unique_lock lock(stopMutex);
        return !stopCv.wait_for(lock, ms, [this] { return stopping; });
    }

    // Always loopback, since Start binds only 127.0.0.1.
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string RedirectUrl() const { return BaseUrl() + kRedirectPagePath; }
    // The sandbox's own redirect page is always accepted, besides any exact match in
    // options.redirectUris; there is no normalisation of case or trailing slashes.
    bool RedirectRegistered(const std::string& uri) const
    {
        return uri == RedirectUrl() || std::find(options.redirectUris.begin(), options.redirectUris.end(),
                                                 uri) != options.redirectUris.end();
    }

    // Draws each character independently using modulo; the caller must hold mutex because random
    // is shared.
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
        // At 10000 entries the oldest 1000 are erased in one step, so the list drops to 9000 and
        // then grows again; callers hold mutex.
        if (list.size() >= 10000) {
            list.erase(list.begin(), list.begin() + 1000);
        }
        list.push_back(secret);
    }

    // Locked: issues an access and a refresh token of a grant.
    TokenSet IssueLocked(const std::string& realm, int grant)
    {
        // Both token strings are fresh random values on each call, and the access token takes the
        // next serial. The refresh token gets serial 0 and the same grant, so RevokeGrantLocked
        // finds both.
        const auto now = Now();
        // Drop what can no longer be used, so a long run does not pile up tokens.
        if (tokens.size() > 5000) {
            // Pruning runs only once the map exceeds 5000 entries and then removes every record
            // that can no longer be used; Issued() still lists the removed secrets.
            for (auto it = tokens.begin(); it != tokens.end();) {
                const bool dead =
                    it->second.revoked || it->second.expires <= now || it->second.retires <= now;
                it = dead ? tokens.erase(it) : std::next(it);
            }
        }
        TokenSet set;
        set.realmId = realm;
        set.accessToken = "eyJlbmMiOiJBMTI4Q0JDLUhTMjU2IiwiYWxnIjoiZGlyIn0.." + RandomText(22, kB64Url) +
                          "." + RandomText(512, kB64Url) + "." + RandomText(22, kB64Url);
        set.refreshToken =
            "AB11" + std::to_string(1700000000 + random() % 100000000) + RandomText(36, kAlnum);
        set.accessSerial = ++lastSerial;
        // Aggregate order is refresh, realm, grant, serial, expires; retires and revoked keep
        // their defaults.
        TokenRec access{false, realm, grant, set.accessSerial, now + options.accessTokenLifetime};
        TokenRec refresh{true, realm, grant, 0, now + options.refreshTokenLifetime};
        tokens[set.accessToken] = access;
        tokens[set.refreshToken] = refresh;
        Remember(issued.accessTokens, set.accessToken);
        Remember(issued.refreshTokens, set.refreshToken);
        return set;
    }

    // Revoked, expired and retired all make a token unusable. The comparisons are strict, so a
    // token is dead at the exact instant expires is reached.
    bool Usable(const TokenRec& t) const
    {
        const auto now = Now();
        return !t.revoked && now < t.expires && now < t.retires;
    }

    // Returns null for unknown tokens, for the wrong kind (an access token presented as a refresh
    // token, or the reverse) and for unusable ones. The pointer points into tokens and stays valid
    // only while mutex is held and the map is unchanged.
    const TokenRec* FindLocked(const std::string& token, bool refresh) const
    {
        const auto it = tokens.find(token);
        if (it == tokens.end() || it->second.refresh != refresh || !Usable(it->second)) {
            return nullptr;
        }
        return &it->second;
    }

    // Marks rather than erases, so revoked tokens stay in the map until the next prune.
    void RevokeGrantLocked(int grant)
    {
        for (auto& [_, t] : tokens) {
            if (t.grant == grant) {
                t.revoked = true;
            }
        }
    }

    // Codes always carry options.realmId. Pruning happens after insertion, only past 1000 codes,
    // and removes used and expired ones, so the fresh code survives it.
    std::string IssueCodeLocked(const std::string& redirectUri)
    {
        std::string code =
            "AB11" + std::to_string(1700000000 + random() % 100000000) + RandomText(40, kAlnum);
        codes[code] = CodeRec{options.realmId, redirectUri, Now() + options.codeLifetime, false};
        Remember(issued.codes, code);
        if (codes.size() > 1000) {
            const auto now = Now();
            for (auto it = codes.begin(); it != codes.end();) {
                it = (it->second.used || it->second.expires <= now) ? codes.erase(it) : std::next(it);
            }
        }
        return code;
    }

    // Takes the first scripted fault that matches the request, counting it down.
    bool TakeFault(FaultScope scope, int entity, int page, Fault& out)
    {
        // Faults are tried in injection order and the first match wins. A fault with scope Any
        // matches every scope. Entity and page filters apply only to API requests: an entity
        // filter never matches a request whose entity is unknown (entity -1), and a fault page of
        // 0 matches any page.
        std::lock_guard lock(mutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            const Fault& f = *it;
            if (f.scope != FaultScope::Any && f.scope != scope) {
                continue;
            }
            if (scope == FaultScope::Api) {
                if (!f.entity.empty() &&
                    (entity < 0 ||
                     !EqualsNoCase(f.entity, AllEntities()[static_cast<std::size_t>(entity)]))) {
                    continue;
                }
                if (f.page > 0 && f.page != page) {
                    continue;
                }
            }
            out = f;
            // A count of -1 never reaches 0 here, so faults without a limit stay; a fault with
            // count 1 is removed after this use. out is copied first because erase invalidates it.
            if (it->count > 0 && --it->count == 0) {
                faults.erase(it);
            }
            return true;
        }
        return false;
    }

    // Takes mutex itself, so the caller must not hold it.
    void Record(JournalEntry&& entry)
    {
        std::lock_guard lock(mutex);
        journal.push_back(std::move(entry));
        while (journal.size() > options.journalLimit) {
            journal.pop_front();
        }
    }

    // ---- answers --------------------------------------------------------------------------

    static void Json(httplib::Response& res, int status, const std::string& body)
    {
        // Adds the no-cache headers that the token and revocation answers carry.
        res.status = status;
        res.set_header("Cache-Control", "no-cache, no-store");
        res.set_header("Pragma", "no-cache");
        res.set_content(body, "application/json;charset=UTF-8");
    }

    // Wall-clock time shifted by the same offset as Now(), formatted by detail::IntuitTime for the
    // time stamps in answers.
    std::string Time() const
    {
        return detail::IntuitTime(std::chrono::system_clock::now() +
                                  std::chrono::seconds(clockOffsetSeconds.load()));
    }

    void Throttled(httplib::Response& res) const
    {
        res.status = 429;
        res.set_content(detail::ThrottleFaultXml(Time()), "application/xml;charset=UTF-8");
    }

    // Sends 401 with a Bearer challenge naming invalid_token and an XML authentication fault. It
    // serves both bad tokens and the AuthenticationFault kind.
    void Unauthorised(httplib::Response& res) const
    {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer realm=\"Intuit\", error=\"invalid_token\"");
        res.set_content(detail::AuthenticationFaultXml(Time()), "application/xml;charset=UTF-8");
    }

    // The Accept header alone decides JSON or XML for the fault body.
    void ApiFault(httplib::Response& res, bool json, int status, const std::string& type,
                  const std::string& code, const std::string& message, const std::string& detailText) const
    {
        res.status = status;
        if (json) {
            res.set_content(detail::FaultJson(type, code, message, detailText, Time()),
                            "application/json;charset=UTF-8");
        } else {
            res.set_content(detail::FaultXml(type, code, message, detailText, Time()),
                            "application/xml;charset=UTF-8");
        }
    }

    // Wraps bodyHtml in a full document with the shared style sheet. Only the title is escaped
    // here, so callers must escape request values they put inside bodyHtml.
    void HtmlPage(httplib::Response& res, int status, const std::string& title,
                  const std::string& bodyHtml) const
    {
        res.status = status;
        res.set_content("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
                            detail::HtmlEscape(title) + "</title>" + detail::kPageStyle +
                            "</head><body><main>" + bodyHtml + "</main></body></html>\n",
                        "text/html; charset=utf-8");
    }

    // Applies a scripted fault to an answer that would otherwise be `body`.
    void ApplyFault(const Fault& f, const httplib::Request& req, httplib::Response& res, bool json)
    {
        // Runs after the normal answer is in res, except for ConnectionReset and for the refusal
        // kinds that Dispatch applies in place of Route. SystemFault, ValidationFault,
        // AuthenticationFault, Throttle and HtmlErrorPage replace the answer. MalformedBody,
        // TruncatedBody and Stall alter its body, Latency only waits, and ConnectionReset aborts
        // the TCP connection.
        switch (f.kind) {
        case FaultKind::SystemFault:
            ApiFault(res, json, 500, "SystemFault", "10000",
                     "An application error has occurred while processing your request",
                     "System Failure Error: An unexpected error occurred while accessing or saving your "
                     "data. Please "
                     "wait a few minutes and try again. If the problem persists, contact customer support.");
            return;
        case FaultKind::ValidationFault:
            ApiFault(res, json, 400, "ValidationFault", "2500", "Invalid Reference Id",
                     "Invalid Reference Id : Something you're trying to use has been made inactive. Check "
                     "the fields "
                     "with accounts, customers, items, vendors or employees.");
            return;
        case FaultKind::AuthenticationFault:
            Unauthorised(res);
            return;
        case FaultKind::Throttle:
            Throttled(res);
            return;
        case FaultKind::HtmlErrorPage: {
            // An httpStatus of 0 or below picks 503, so the title reads "503 Service Temporarily
            // Unavailable".
            const int status = f.httpStatus > 0 ? f.httpStatus : 503;
            const std::string title = std::to_string(status) + " " + StatusText(status);
            res.status = status;
            res.set_content("<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" +
                                title +
                                "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
                            "text/html");
            return;
        }
        case FaultKind::MalformedBody:
            // Keeps the first half, so a 301-byte JSON body becomes 150 bytes that no longer
            // parse; the status is untouched.
            res.body.resize(res.body.size() / 2);
            return;
        case FaultKind::TruncatedBody: {
            // The body moves into a shared string owned by the provider lambda, which outlives
            // this call. Content-Type is read and then erased because set_content_provider sets it
            // again from type.
            auto body = std::make_shared<std::string>(std::move(res.body));
            const std::string type = res.get_header_value("Content-Type");
            res.headers.erase("Content-Type");
            res.body.clear();
            // The declared length stays the full size while only the first half is ever written.
            // For 1000 bytes the provider writes bytes 0 to 499, then returns false when asked for
            // offset 500, and the client sees the connection end early.
            res.set_content_provider(body->size(), type,
                                     [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         const std::size_t half = body->size() / 2;
                                         if (offset < half) {
                                             sink.write(body->data() + offset, half - offset);
                                             return true;
                                         }
                                         return false; // the server closes the connection
                                     });
            return;
        }
        case FaultKind::Stall: {
            auto body = std::make_shared<std::string>(std::move(res.body));
            const std::string type = res.get_header_value("Content-Type");
            const auto delay = f.delay;
            res.headers.erase("Content-Type");
            res.body.clear();
            res.set_content_provider(
                body->size(), type,
                [this, body, delay](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Sends min(half, 4096) bytes at once, waits for the fault's delay, then sends
                    // the rest. A 10000-byte body goes out as 4096 bytes, a pause, then 5904
                    // bytes; a 100-byte body goes out as 50 and 50.
                    const std::size_t part = std::min<std::size_t>(body->size() / 2, 4096);
                    if (offset == 0 && part > 0) {
                        sink.write(body->data(), part);
                        return true;
                    }
                    // Pause returns false when Stop is under way, and returning false ends the
                    // transfer, so Stop is not held up by the delay.
                    if (offset == part && !Pause(delay)) {
                        return false;
                    }
                    sink.write(body->data() + offset, body->size() - offset);
                    return true;
                });
            return;
        }
        case FaultKind::ConnectionReset:
            ResetConnection(req);
            // Status 0 is also what the journal records for a reset connection.
            res.status = 0;
            return;
        case FaultKind::Latency:
            // Delays an otherwise normal answer; Stop cuts the wait short.
            Pause(f.delay);
            return;
        }
    }

    // ---- OAuth ----------------------------------------------------------------------------

    void Discovery(httplib::Response& res)
    {
        // The endpoints point at this server's own base URL, so a client configured with the
        // discovery URL reaches only the sandbox. dump(3) indents with three spaces.
        const std::string base = BaseUrl();
        nlohmann::ordered_json doc = {
            {"issuer", base + "/op/v1"},
            {"authorization_endpoint", base + "/connect/oauth2"},
            {"token_endpoint", base + "/oauth2/v1/tokens/bearer"},
            {"userinfo_endpoint", base + "/v1/openid_connect/userinfo"},
            {"revocation_endpoint", base + "/v2/oauth2/tokens/revoke"},
            {"jwks_uri", base + "/op/v1/jwks"},
            {"response_types_supported", {"code"}},
            {"subject_types_supported", {"public"}},
            {"id_token_signing_alg_values_supported", {"RS256"}},
            {"scopes_supported", {"openid", "email", "profile", "address", "phone"}},
            {"token_endpoint_auth_methods_supported", {"client_secret_post", "client_secret_basic"}},
            {"claims_supported", {"aud", "exp", "iat", "iss", "realmid", "sub"}}};
        res.set_content(doc.dump(3), "application/json;charset=UTF-8");
    }

    // Appends with '?' or '&' depending on whether the URI already has a query, so registered
    // redirect URIs with their own parameters keep working.
    static std::string WithParams(const std::string& uri, const std::string& params)
    {
        return uri + (uri.find('?') == std::string::npos ? "?" : "&") + params;
    }

    // GET takes parameters from the query string, and POST, sent by the consent form, takes them
    // from the form body. An unknown client or unregistered redirect is shown as an HTML error
    // page rather than redirected to an unverified URI. Every later error is a 302 to the redirect
    // URI that carries error and, when present, state.
    void Authorise(const httplib::Request& req, httplib::Response& res)
    {
        const bool post = req.method == "POST";
        std::map<std::string, std::string> p;
        if (post) {
            p = ParseForm(req.body);
        } else {
            for (const auto& [k, v] : req.params) {
                p.emplace(k, v);
            }
        }
        // operator[] inserts empty values for missing keys, so a missing parameter reads as an
        // empty string here and below.
        const std::string clientId = p["client_id"], redirect = p["redirect_uri"], state = p["state"];
        if (clientId != options.clientId) {
            HtmlPage(res, 400, "Authorisation error",
                     "<h1>Something went wrong</h1><p class=\"error\">invalid_client: the app with client id "
                     "<code>" +
                         detail::HtmlEscape(clientId) + "</code> is not known.</p>");
            return;
        }
        if (redirect.empty() || !RedirectRegistered(redirect)) {
            HtmlPage(
                res, 400, "Authorisation error",
                "<h1>Something went wrong</h1><p class=\"error\">invalid_request: the redirect_uri <code>" +
                    detail::HtmlEscape(redirect) + "</code> is not registered for this app.</p>");
            return;
        }
        auto refuse = [&](const std::string& error) {
            res.status = 302;
            std::string params = "error=" + error;
            if (!state.empty()) {
                params += "&state=" + UrlEncode(state);
            }
            res.set_redirect(WithParams(redirect, params));
        };
        if (p["response_type"] != "code") {
            refuse("unsupported_response_type");
            return;
        }
        // Scopes are split on whitespace; each must be known, and at least one must be the
        // accounting scope. An empty scope parameter therefore fails with invalid_scope.
        bool accounting = false;
        std::istringstream scopes(p["scope"]);
        for (std::string one; scopes >> one;) {
            if (std::find(std::begin(kKnownScopes), std::end(kKnownScopes), one) == std::end(kKnownScopes)) {
                refuse("invalid_scope");
                return;
            }
            accounting = accounting || one == kScope;
        }
        if (!accounting) {
            refuse("invalid_scope");
            return;
        }
        // state is required, and this check comes after the scope checks, so those can still
        // redirect without it.
        if (state.empty()) {
            refuse("invalid_request");
            return;
        }
        bool approve;
        {
            std::lock_guard lock(mutex);
            approve = autoApprove;
        }
        // Consent is skipped when auto-approve is on for the sandbox, or when the request asks for
        // it with sandbox_auto_approve=1; otherwise a GET shows the consent page.
        approve = approve || p["sandbox_auto_approve"] == "1";
        // A POST comes from the consent form, so its decision field decides outright. "allow"
        // approves even with auto-approve off; anything else, including a missing field, gives
        // access_denied.
        if (post) {
            if (p["decision"] != "allow") {
                refuse("access_denied");
                return;
            }
            approve = true;
        }
        if (!approve) {
            ConsentPage(res, p);
            return;
        }
        std::string code;
        {
            std::lock_guard lock(mutex);
            code = IssueCodeLocked(redirect);
        }
        res.status = 302;
        // realmId is appended without encoding, while code and state are percent-encoded.
        res.set_redirect(WithParams(redirect, "code=" + UrlEncode(code) + "&state=" + UrlEncode(state) +
                                                  "&realmId=" + options.realmId));
    }

    // The map is taken by non-const reference because operator[] may insert missing keys. The
    // hidden fields carry the original request back through the form's POST to /connect/oauth2,
    // where Authorise runs its checks again and reads the decision from the pressed button.
    void ConsentPage(httplib::Response& res, std::map<std::string, std::string>& p)
    {
        std::string name;
        {
            std::lock_guard lock(mutex);
            name = companyName;
        }
        std::string hidden;
        for (const char* key : {"client_id", "response_type", "scope", "redirect_uri", "state"}) {
            hidden += "<input type=\"hidden\" name=\"" + std::string(key) + "\" value=\"" +
                      detail::HtmlEscape(p[key]) + "\">";
        }
        HtmlPage(
            res, 200, "Connect Tallykeep to QuickBooks",
            "<p class=\"brand\">QuickBooks Online sandbox</p>"
            "<h1>Connect Tallykeep to your company</h1>"
            "<p>Tallykeep by Corvane Software asks for access to the accounting data of</p>"
            "<p class=\"company\">" +
                detail::HtmlEscape(name) + "<br><small>Company ID " + detail::HtmlEscape(options.realmId) +
                "</small></p>"
                "<p>It will be able to read your customers, vendors, transactions and settings. "
                "You can disconnect it at any time.</p>"
                "<form method=\"post\" action=\"/connect/oauth2\">" +
                hidden +
                "<div class=\"buttons\">"
                "<button type=\"submit\" name=\"decision\" value=\"deny\" class=\"secondary\">Cancel</button>"
                "<button type=\"submit\" name=\"decision\" value=\"allow\" class=\"primary\" autofocus>Allow"
                "</button></div></form>"
                "<p class=\"note\">This page is served by qbo-sandbox, a local stand-in for Intuit's "
                "service. "
                "No real company data is involved.</p>");
    }

    // Client authentication of the token and revocation endpoints: HTTP Basic, or the client
    // credentials in the form body. Returns the client id, or empty when it fails.
    std::string ClientOf(const httplib::Request& req, const std::map<std::string, std::string>& form) const
    {
        // A Basic header takes precedence: when it is present, client credentials in the form are
        // ignored even if the header is malformed. Both id and secret must equal the configured
        // ones exactly.
        const std::string auth = req.get_header_value("Authorization");
        std::string id, secret;
        if (StartsWithNoCase(auth, "Basic ")) {
            const std::string decoded = Base64Decode(auth.substr(6));
            // The secret is everything after the first colon, so a secret may itself contain
            // colons.
            const auto colon = decoded.find(':');
            if (colon != std::string::npos) {
                id = decoded.substr(0, colon);
                secret = decoded.substr(colon + 1);
            }
        } else if (form.count("client_id") && form.count("client_secret")) {
            id = form.at("client_id");
            secret = form.at("client_secret");
        }
        return id == options.clientId && secret == options.clientSecret ? id : std::string();
    }

    // ordered_json keeps the keys in this order in the output.
    std::string TokenAnswer(const TokenSet& set) const
    {
        nlohmann::ordered_json answer = {{"token_type", "bearer"},
                                         {"expires_in", options.accessTokenLifetime.count()},
                                         {"refresh_token", set.refreshToken},
                                         {"x_refresh_token_expires_in", options.refreshTokenLifetime.count()},
                                         {"access_token", set.accessToken}};
        return answer.dump();
    }

    // Client authentication comes first, so a bad client gets 401 invalid_client whatever the
    // grant type.
    void Token(const httplib::Request& req, httplib::Response& res)
    {
        const auto form = ParseForm(req.body);
        if (ClientOf(req, form).empty()) {
            Json(res, 401, R"({"error":"invalid_client"})");
            return;
        }
        const auto get = [&form](const char* key) {
            const auto it = form.find(key);
            return it == form.end() ? std::string() : it->second;
        };
        const std::string grantType = get("grant_type");
        const std::string invalidGrant = R"({"error_description":"Token invalid","error":"invalid_grant"})";
        // Holding mutex across the lookup and the issue makes the exchange atomic: of two
        // concurrent requests with one code, only the first succeeds.
        if (grantType == "authorization_code") {
            std::lock_guard lock(mutex);
            auto it = codes.find(get("code"));
            // A code fails when it is unknown, already used, expired, or presented with a
            // redirect_uri other than the one it was issued for; all of these give the same
            // invalid_grant answer.
            if (it == codes.end() || it->second.used || it->second.expires <= Now() ||
                it->second.redirectUri != get("redirect_uri")) {
                Json(res, 400, invalidGrant);
                return;
            }
            it->second.used = true;
            // Each code exchange starts a new grant number.
            Json(res, 200, TokenAnswer(IssueLocked(it->second.realm, ++lastGrant)));
        } else if (grantType == "refresh_token") {
            std::lock_guard lock(mutex);
            const auto it = tokens.find(get("refresh_token"));
            if (it == tokens.end() || !it->second.refresh || !Usable(it->second)) {
                Json(res, 400, invalidGrant);
                return;
            }
            // Every refresh hands out a new refresh token; the one presented is retired.
            const auto retires = Now() + options.refreshTokenGrace;
            // min keeps an earlier retirement, so presenting the same refresh token again within
            // the grace period does not extend its life. Each such refresh still issues a fresh
            // pair under the same grant.
            it->second.retires = std::min(it->second.retires, retires);
            // Copied before IssueLocked, which may prune the map and invalidate it.
            const TokenRec old = it->second;
            Json(res, 200, TokenAnswer(IssueLocked(old.realm, old.grant)));
        } else if (grantType.empty()) {
            Json(res, 400, R"({"error":"invalid_request"})");
        } else {
            Json(res, 400, R"({"error":"unsupported_grant_type"})");
        }
    }

    // A body counts as JSON when Content-Type mentions json or the first non-blank character is
    // '{'; otherwise it is parsed as a form. With a JSON body, form stays empty, so only a Basic
    // Authorization header can authenticate the client.
    void Revoke(const httplib::Request& req, httplib::Response& res)
    {
        std::map<std::string, std::string> form;
        std::string token;
        const std::string type = req.get_header_value("Content-Type");
        const auto firstChar = req.body.find_first_not_of(" \t\r\n");
        if (type.find("json") != std::string::npos ||
            (firstChar != std::string::npos && req.body[firstChar] == '{')) {
            // The non-throwing parse yields a discarded value on bad JSON, which fails is_object
            // and leaves token empty.
            const auto doc = nlohmann::json::parse(req.body, nullptr, false);
            if (doc.is_object() && doc.contains("token") && doc["token"].is_string()) {
                token = doc["token"].get<std::string>();
            }
        } else {
            form = ParseForm(req.body);
            token = form["token"];
        }
        if (ClientOf(req, form).empty()) {
            Json(res, 401, R"({"error":"invalid_client"})");
            return;
        }
        if (token.empty()) {
            Json(res, 400, R"({"error":"invalid_request"})");
            return;
        }
        std::lock_guard lock(mutex);
        const auto it = tokens.find(token);
        // Unknown, revoked, expired and retired tokens all give invalid_token; either an access or
        // a refresh token is accepted.
        if (it == tokens.end() || !Usable(it->second)) {
            Json(res, 400, R"({"error":"invalid_token"})");
            return;
        }
        // Revoking either token ends the whole authorisation, as Intuit does.
        RevokeGrantLocked(it->second.grant);
        // Success is a bare 200 with an empty body.
        res.status = 200;
        res.set_header("Cache-Control", "no-cache, no-store");
    }

    // ---- Accounting API ---------------------------------------------------------------------

    void Api(const httplib::Request& req, httplib::Response& res, JournalEntry& entry)
    {
        // Checks run in this order: token, throttling, latency, scripted fault, then the answer. A
        // request refused for its token or by throttling returns before TakeFault, so it uses up
        // no fault and does not count against the rate limit.
        const bool json = req.get_header_value("Accept").find("application/json") != std::string::npos;
        // /v3/company/{realm}/{resource...}
        const std::string rest = req.path.substr(std::strlen("/v3/company/"));
        // For /v3/company/123/query the realm is "123" and the resource is "query". A path with no
        // slash after the realm has an empty resource and ends as Unsupported Operation.
        const auto slash = rest.find('/');
        const std::string realm = rest.substr(0, slash);
        const std::string resource = slash == std::string::npos ? std::string() : rest.substr(slash + 1);

        const std::string auth = req.get_header_value("Authorization");
        {
            std::lock_guard lock(mutex);
            const TokenRec* t =
                StartsWithNoCase(auth, "Bearer ") ? FindLocked(auth.substr(7), false) : nullptr;
            if (t) {
                // Recorded even when the realm check below fails, so the journal shows which token
                // was presented.
                entry.tokenSerial = t->serial;
            }
            // The token must belong to the company in the path, and the company must be this one.
            if (!t || t->realm != realm || realm != options.realmId) {
                Unauthorised(res);
                return;
            }
        }
        // Throttling: too many requests in flight, or over the per-minute budget.
        {
            // Keeps only admissions from the last minute, and one exactly a minute old is dropped.
            // A limit of 0 or less disables that check.
            std::lock_guard lock(mutex);
            const auto now = Now();
            while (!recentRequests.empty() && recentRequests.front() <= now - std::chrono::minutes(1)) {
                recentRequests.pop_front();
            }
            if ((concurrencyLimit > 0 && inFlight >= concurrencyLimit) ||
                (rateLimit > 0 && static_cast<int>(recentRequests.size()) >= rateLimit)) {
                Throttled(res);
                return;
            }
            // Only admitted requests enter the window and inFlight.
            recentRequests.push_back(now);
            ++inFlight;
        }
        // Its destructor decrements inFlight on every return below, including early fault and
        // error returns, and during unwinding from an exception.
        struct Leave {
            Impl& impl;
            ~Leave()
            {
                std::lock_guard lock(impl.mutex);
                --impl.inFlight;
            }
        } leave{*this};
        // Read under mutex because SetLatency may change it from another thread; the wait itself
        // happens unlocked.
        long long latency;
        {
            std::lock_guard lock(mutex);
            latency = latencyMs;
        }
        if (latency > 0) {
            Pause(std::chrono::milliseconds(latency));
        }

        int entity = -1, page = 0;
        Query q;
        bool companyInfo = false, preferences = false;
        if (resource == "query") {
            std::string text = req.get_param_value("query");
            if (text.empty() && req.method == "POST") {
                text = req.body;
            }
            entry.query = text;
            q = ParseQuery(text);
            if (q.ok) {
                entity = q.entity;
                // Page number for fault matching: for STARTPOSITION 250 and MAXRESULTS 100, (249 /
                // 100) + 1 gives page 3.
                page = static_cast<int>((q.start - 1) / q.max + 1);
            }
        } else if (resource == "companyinfo/" + realm) {
            // companyinfo must name the same realm as the path; other ids fall through to the
            // Object Not Found branch below. Entity 0 is the entry that QueryableEntities leaves
            // out.
            companyInfo = true;
            entity = 0;
        } else if (resource == "preferences") {
            preferences = true;
            // Preferences is looked up by name, so it gets whatever index EntityIndex returns, or
            // -1.
            entity = EntityIndex("Preferences");
        }
        Fault fault;
        const bool faulty = TakeFault(FaultScope::Api, entity, page, fault);
        // A reset is applied before any answer is built, since nothing will be sent.
        if (faulty && fault.kind == FaultKind::ConnectionReset) {
            ApplyFault(fault, req, res, json);
            return;
        }
        std::string name;
        {
            std::lock_guard lock(mutex);
            name = companyName;
        }
        const std::string time = Time();
        const char* type = json ? "application/json;charset=UTF-8" : "application/xml;charset=UTF-8";
        if (companyInfo) {
            res.set_content(company.CompanyInfo(json, name, time), type);
        } else if (preferences) {
            res.set_content(company.Preferences(json, time), type);
        } else if (resource == "query") {
            if (!q.ok) {
                // Syntax errors use code 4000 and validation errors 4001, both with HTTP 400.
                ApiFault(res, json, 400, "ValidationFault", q.parserError ? "4000" : "4001",
                         q.parserError ? "Error parsing query" : "Invalid query", q.detail);
                return;
            }
            res.set_content(q.count ? company.CountAnswer(json, q.entity, time)
                                    : company.QueryPage(json, q.entity, q.start, q.max, name, time),
                            type);
        } else if (resource.rfind("companyinfo/", 0) == 0) {
            ApiFault(res, json, 400, "ValidationFault", "610", "Object Not Found",
                     "Object Not Found : Something you're trying to use has been made inactive or deleted.");
            return;
        } else {
            ApiFault(res, json, 400, "ValidationFault", "500", "Unsupported Operation",
                     "Operation " + req.path + " is not supported.");
            return;
        }
        // Any other taken fault acts on this completed 200 answer; the error answers above return
        // before a fault is applied.
        res.status = 200;
        if (faulty) {
            ApplyFault(fault, req, res, json);
        }
    }

    // Builds the journal entry, answers the request, then records the entry with the final status.
    // Only API paths use the entity and page filters of faults; every other path takes a fault for
    // its scope without them.
    void Dispatch(const httplib::Request& req, httplib::Response& res)
    {
        JournalEntry entry;
        entry.method = req.method;
        entry.target = req.target;
        entry.path = req.path;
        for (const auto& [k, v] : req.headers) {
            // Credentials are masked to their scheme followed by four asterisks, for example
            // "Bearer ****". For Basic, the client id, but not the secret, is kept in clientId.
            if (EqualsNoCase(k, "Authorization") || EqualsNoCase(k, "Proxy-Authorization")) {
                const auto space = v.find(' ');
                entry.headers.emplace_back(
                    k, (space == std::string::npos ? std::string() : v.substr(0, space + 1)) + "****");
                if (StartsWithNoCase(v, "Basic ")) {
                    const std::string decoded = Base64Decode(v.substr(6));
                    entry.clientId = decoded.substr(0, decoded.find(':'));
                }
            } else if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
                entry.headers.emplace_back(k, v);
            }
        }
        entry.body = MaskFormSecrets(req.body);
        // Set before routing, so every answer carries it, including faults and 404 pages.
        res.set_header("intuit_tid", "1-" + RandomTid());

        const std::string& path = req.path;
        // Paths not matched below, including the consent, redirect and web pages, share the
        // WebSite scope.
        FaultScope scope = FaultScope::WebSite;
        if (path.rfind("/v3/company/", 0) == 0) {
            scope = FaultScope::Api;
        } else if (path == "/oauth2/v1/tokens/bearer") {
            scope = FaultScope::Token;
        } else if (path == "/v2/oauth2/tokens/revoke") {
            scope = FaultScope::Revoke;
        } else if (path.rfind("/.well-known/", 0) == 0) {
            scope = FaultScope::Discovery;
        }
        if (scope == FaultScope::Api) {
            Api(req, res, entry);
        } else {
            Fault fault;
            const bool faulty = TakeFault(scope, -1, 0, fault);
            // Faults that stand for a refusal answer in place of the service, which then does
            // nothing (a code is not used up, a token not rotated); the others spoil its answer.
            const bool refusal = faulty && fault.kind != FaultKind::TruncatedBody &&
                                 fault.kind != FaultKind::MalformedBody && fault.kind != FaultKind::Stall &&
                                 fault.kind != FaultKind::Latency;
            // A refusal fault skips Route entirely, so no authorisation code is consumed and no
            // token is rotated; ApplyFault then writes the refusal.
            if (!refusal) {
                Route(req, res, scope);
            }
            if (faulty) {
                // Non-API faults also choose JSON or XML from the Accept header.
                const bool json =
                    req.get_header_value("Accept").find("application/json") != std::string::npos;
                ApplyFault(fault, req, res, json);
            }
        }
        entry.status = res.status;
        Record(std::move(entry));
    }

    // Each route checks the method, so a wrong method on a known path falls through to the 404
    // page. HEAD is treated like GET.
    void Route(const httplib::Request& req, httplib::Response& res, FaultScope scope)
    {
        const std::string& path = req.path;
        const bool get = req.method == "GET" || req.method == "HEAD";
        // Both spellings, with and without a trailing slash, are served for the regular and the
        // sandbox discovery names.
        if (scope == FaultScope::Discovery && get &&
            (path == "/.well-known/openid_configuration" || path == "/.well-known/openid_configuration/" ||
             path == "/.well-known/openid_sandbox_configuration" ||
             path == "/.well-known/openid_sandbox_configuration/")) {
            Discovery(res);
        } else if (scope == FaultScope::Token && req.method == "POST") {
            Token(req, res);
        } else if (scope == FaultScope::Revoke && req.method == "POST") {
            Revoke(req, res);
        } else if (path == "/connect/oauth2" && (get || req.method == "POST")) {
            Authorise(req, res);
        } else if (path == "/op/v1/jwks" && get) {
            // An empty key set.
            res.set_content(R"({"keys":[]})", "application/json;charset=UTF-8");
        } else if (path == kRedirectPagePath && get) {
            res.set_content(detail::AuthorisedPage(), "text/html; charset=utf-8");
        } else if (path == "/soft/versions.txt" && get) {
            // versionsTxt is guarded by mutex because SetVersionsTxt may replace it while requests
            // are served.
            std::lock_guard lock(mutex);
            res.set_content(versionsTxt, "text/plain; charset=utf-8");
        } else if ((path == "/soft/Tallykeep/" || path == "/soft/Tallykeep/index.html") && get) {
            HtmlPage(res, 200, "Tallykeep by Corvane Software", detail::kProductPageBody);
        } else if (path == "/soft/Tallykeep" && get) {
            res.set_redirect("/soft/Tallykeep/");
        } else if (path == "/" && get) {
            HtmlPage(res, 200, "qbo-sandbox",
                     "<h1>qbo-sandbox</h1><p>A local stand-in for QuickBooks Online.</p><ul>"
                     "<li><a href=\"/.well-known/openid_configuration/\">OpenID discovery document</a></li>"
                     "<li><a href=\"/soft/Tallykeep/\">Product page</a></li>"
                     "<li><a href=\"/soft/versions.txt\">versions.txt</a></li></ul>");
        } else {
            HtmlPage(res, 404, "Not found", "<h1>Not found</h1><p>There is nothing at this address.</p>");
        }
    }

    // Two groups of eight hex digits. It takes mutex because random is shared, so it must not be
    // called with mutex held.
    std::string RandomTid()
    {
        std::lock_guard lock(mutex);
        return RandomText(8, "0123456789abcdef") + "-" + RandomText(8, "0123456789abcdef");
    }
};

// The server does not run until Start is called.
Sandbox::Sandbox(SandboxOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

Sandbox::~Sandbox()
{
    // When Start never ran, Stop only sets the stop flag and skips the join.
    Stop();
}

int Sandbox::Start()
{
    Impl& d = *m_impl;
    // A second Start while running returns the current port without binding again.
    if (d.thread.joinable()) {
        return d.port;
    }
    {
        std::lock_guard lock(d.stopMutex);
        // Cleared so Pause waits again after an earlier Stop.
        d.stopping = false;
    }
    // Enough workers for more than the per-realm concurrency limit, so that the limit, not the
    // pool, decides when a burst is throttled.
    const std::size_t workers = static_cast<std::size_t>(std::max(32, d.options.concurrencyLimit * 2 + 8));
    // For a concurrency limit of 10, max(32, 28) gives 32 workers; for 20 it gives 48.
    d.server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    d.server.set_keep_alive_max_count(1000);
    d.server.set_keep_alive_timeout(2);
    d.server.set_read_timeout(10);
    d.server.set_write_timeout(10);
    d.server.set_tcp_nodelay(true);
    auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.Dispatch(req, res); };
    // Every path with any of the four methods goes to Dispatch, which does its own routing.
    d.server.Get(".*", handler);
    d.server.Post(".*", handler);
    d.server.Put(".*", handler);
    d.server.Delete(".*", handler);
    // An exception thrown while answering becomes a plain 500, and that request gets no journal
    // entry because Record runs at the end of Dispatch.
    d.server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("internal error", "text/plain");
    });
    // A fixed port must bind or Start returns 0; a port of 0 or below asks the system for a free
    // port on loopback.
    if (d.options.port > 0) {
        if (!d.server.bind_to_port("127.0.0.1", d.options.port)) {
            return 0;
        }
        d.port = d.options.port;
    } else {
        d.port = d.server.bind_to_any_port("127.0.0.1");
        if (d.port <= 0) {
            d.port = 0;
            return 0;
        }
    }
    // Polls in 1 ms steps until the server is listening, so requests sent right after Start
    // returns are accepted.
    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
    while (!d.server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return d.port;
}

void Sandbox::Stop()
{
    // The flag and notify come first, so paused answers return at once and worker threads can
    // finish before the join.
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.stopMutex);
        d.stopping = true;
    }
    d.stopCv.notify_all();
    // Stop may be called more than once; the join happens only while a thread is running.
    if (d.thread.joinable()) {
        d.server.stop();
        d.thread.join();
    }
}

int Sandbox::Port() const
{
    // 0 until Start succeeds.
    return m_impl->port;
}
std::string Sandbox::BaseUrl() const
{
    return m_impl->BaseUrl();
}
std::string Sandbox::DiscoveryUrl() const
{
    // Uses the trailing-slash form, which Route serves.
    return BaseUrl() + "/.well-known/openid_configuration/";
}
std::string Sandbox::ApiBaseUrl() const
{
    // Callers append the realm id and the resource to this.
    return BaseUrl() + "/v3/company/";
}
std::string Sandbox::WebSiteBaseUrl() const
{
    return BaseUrl();
}
std::string Sandbox::RedirectUrl() const
{
    return m_impl->RedirectUrl();
}
std::string Sandbox::RealmId() const
{
    return m_impl->options.realmId;
}
std::string Sandbox::ClientId() const
{
    return m_impl->options.clientId;
}
std::string Sandbox::ClientSecret() const
{
    return m_impl->options.clientSecret;
}

TokenSet Sandbox::IssueTokensFor(const std::string& realmId)
{
    std::lock_guard lock(m_impl->mutex);
    // An empty realm id means the configured one. A token for any other realm is issued, but Api
    // rejects it, since the path realm must equal options.realmId. Each call starts a new grant,
    // as a code exchange does.
    return m_impl->IssueLocked(realmId.empty() ? m_impl->options.realmId : realmId, ++m_impl->lastGrant);
}

std::string Sandbox::IssueAuthorizationCode(const std::string& redirectUri)
{
    std::lock_guard lock(m_impl->mutex);
    // An empty redirect URI means the sandbox's own redirect page, and the code must later be
    // exchanged with exactly this URI.
    return m_impl->IssueCodeLocked(redirectUri.empty() ? m_impl->RedirectUrl() : redirectUri);
}

void Sandbox::ExpireAccessTokens()
{
    // min leaves already-expired tokens as they were. Refresh tokens stay usable, so a client can
    // recover by refreshing.
    std::lock_guard lock(m_impl->mutex);
    const auto now = m_impl->Now();
    for (auto& [_, t] : m_impl->tokens) {
        if (!t.refresh) {
            t.expires = std::min(t.expires, now);
        }
    }
}

void Sandbox::ExpireRefreshTokens()
{
    // Access tokens keep working; only refreshing fails, with invalid_grant.
    std::lock_guard lock(m_impl->mutex);
    const auto now = m_impl->Now();
    for (auto& [_, t] : m_impl->tokens) {
        if (t.refresh) {
            t.expires = std::min(t.expires, now);
        }
    }
}

void Sandbox::RevokeAll()
{
    // Marks tokens that have already expired too; codes are left as they are.
    std::lock_guard lock(m_impl->mutex);
    for (auto& [_, t] : m_impl->tokens) {
        t.revoked = true;
    }
}

void Sandbox::AdvanceClock(std::chrono::seconds by)
{
    // Moves both clocks, and a negative count moves them back. Stored rate-window times are
    // compared against the shifted clock, so advancing by a minute empties the window.
    m_impl->clockOffsetSeconds += by.count();
}

bool Sandbox::IsAccessTokenValid(const std::string& token) const
{
    // Checks kind and usability on the shifted clock, exactly as the API does for Bearer tokens.
    std::lock_guard lock(m_impl->mutex);
    return m_impl->FindLocked(token, false) != nullptr;
}

bool Sandbox::IsRefreshTokenValid(const std::string& token) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->FindLocked(token, true) != nullptr;
}

IssuedSecrets Sandbox::Issued() const
{
    // Returns a copy, including secrets whose records were pruned.
    std::lock_guard lock(m_impl->mutex);
    return m_impl->issued;
}

void Sandbox::InjectFault(const Fault& fault)
{
    std::lock_guard lock(m_impl->mutex);
    Fault f = fault;
    // A count of 0 or less becomes -1, which TakeFault never counts down, so the fault stays until
    // ClearFaults.
    if (f.count <= 0) {
        f.count = -1;
    }
    m_impl->faults.push_back(f);
}

void Sandbox::ClearFaults()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults.clear();
}

void Sandbox::SetRateLimit(int perMinute)
{
    // Clearing the window makes the new limit start from zero requests; 0 or less disables it.
    std::lock_guard lock(m_impl->mutex);
    m_impl->rateLimit = perMinute;
    m_impl->recentRequests.clear();
}

void Sandbox::SetConcurrencyLimit(int limit)
{
    // Applies to API requests admitted from now on; requests already in flight are not cut off,
    // and the worker pool size stays as Start set it.
    std::lock_guard lock(m_impl->mutex);
    m_impl->concurrencyLimit = limit;
}

void Sandbox::SetLatency(std::chrono::milliseconds latency)
{
    std::lock_guard lock(m_impl->mutex);
    // Read once per API request, before its answer is built.
    m_impl->latencyMs = latency.count();
}

void Sandbox::SetAutoApprove(bool on)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->autoApprove = on;
}

void Sandbox::SetVersionsTxt(const std::string& text)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->versionsTxt = text;
}

void Sandbox::RenameCompany(const std::string& name)
{
    // Later company info and query answers use the new name, and so does the consent page.
    std::lock_guard lock(m_impl->mutex);
    m_impl->companyName = name;
}

std::string Sandbox::CompanyName() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->companyName;
}

long Sandbox::EntityCount(const std::string& entity) const
{
    // Returns -1 for a name EntityIndex does not know.
    const int i = EntityIndex(entity);
    return i < 0 ? -1 : m_impl->company.Count(i);
}

const std::vector<std::string>& Sandbox::QueryableEntities()
{
    // Leaves out the first entry of AllEntities, which the API serves through the companyinfo
    // resource rather than through queries.
    static const std::vector<std::string> list(AllEntities().begin() + 1, AllEntities().end());
    return list;
}

std::vector<JournalEntry> Sandbox::Journal() const
{
    // A snapshot copy, oldest entry first.
    std::lock_guard lock(m_impl->mutex);
    return {m_impl->journal.begin(), m_impl->journal.end()};
}

void Sandbox::ClearJournal()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->journal.clear();
}

} // namespace qbo
