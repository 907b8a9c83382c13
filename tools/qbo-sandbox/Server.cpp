// Server core of the sandbox: start and stop, dispatch of every request to its service, the
// journal, scripted faults and how they spoil answers, the Accounting API's admission (token,
// throttle, latency), the intuit_tid header, and the public Sandbox members that act on them.

#include "SandboxImpl.h"

#include "WebPages.h"

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qbo {

using detail::AllEntities;
using detail::EntityIndex;

namespace detail {

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // Lengths are compared first, so strings of different sizes are unequal without a character
    // check. Each character goes through unsigned char before std::tolower, so bytes above 127 are
    // passed as valid values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The prefix is compared case-insensitively. For example, "bearer abc" starts with "Bearer ".
    // A text shorter than the prefix returns false before substr is reached.
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string UrlEncode(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Each byte is read as unsigned, so that the shifts below give two hex digits for bytes above
    // 127.
    for (unsigned char c : text) {
        // Only letters, digits and -_.~ pass through unchanged. Everything else, spaces and
        // multi-byte UTF-8 included, becomes %XX with uppercase hex. For example, "a b/c" becomes
        // "a%20b%2Fc".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string Base64Decode(std::string_view in)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    // Accepts both the standard (+/) and URL-safe (-_) alphabets. Padding and whitespace are
    // skipped, and any other character makes the whole result empty.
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
        // Six bits are appended per character, and a byte is emitted each time eight are pending.
        // For example, "TWE=" is 19, 22, 4: after W, 12 bits give 'M'; after E, 10 bits give 'a';
        // '=' is skipped; the result is "Ma".
        value = (value << 6) | static_cast<unsigned>(d);
        bits += 6;
        // `value` keeps shifting left, but only the low bits masked with 0xFF are read, so bits
        // pushed off the top never matter.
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
    std::map<std::string, std::string> form;
    httplib::Params params;
    // Decoding, including %XX and '+', is left to httplib. Only the first value of a repeated key
    // is kept, because emplace does not overwrite.
    httplib::detail::parse_query_text(body, params);
    for (const auto& [k, v] : params) {
        form.emplace(k, v);
    }
    return form;
}

std::string MaskFormSecrets(const std::string& body)
{
    std::string out;
    std::size_t pos = 0;
    // The condition is `<=` rather than `<` so that the last part, and an empty body, still get
    // one pass. An empty body yields an empty part and ends with pos 1.
    while (pos <= body.size()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string::npos) {
            end = body.size();
        }
        std::string part = body.substr(pos, end - pos);
        // Only a part that begins with the literal key client_secret= is replaced. For example,
        // "grant_type=x&client_secret=abc" becomes "grant_type=x&client_secret=****". The other
        // parts and the '&' between them are kept as they were.
        if (part.rfind("client_secret=", 0) == 0) {
            part = "client_secret=****";
        }
        out += part;
        // A '&' is written back only where one was found, so a trailing '&' in the input survives
        // as an empty last part.
        if (end < body.size()) {
            out += '&';
        }
        pos = end + 1;
    }
    return out;
}

} // namespace detail

namespace {

using namespace detail;

const char* StatusText(int status)
{
    // Gives the reason phrase for the nginx-style error page of an HtmlErrorPage fault. Any status
    // not listed is titled "Error".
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

} // namespace

namespace detail {

// A fresh socket takes the place of the connection's descriptor: the connection itself is closed
// with SO_LINGER 0, which sends a TCP reset, while the server's later writes and close act on the
// harmless stand-in.
void ResetConnection(const httplib::Request& req)
{
    // Every open descriptor of the process is checked to find the socket of this request. Entries
    // "." and ".." parse to 0 and fall under the fd <= 2 skip, together with stdio.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return;
    }
    int found = -1;
    while (dirent* ent = readdir(dir)) {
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
        // A connection is recognised by its local port together with the client's port. If nothing
        // matches, the function returns and the request is answered normally.
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    if (found < 0) {
        return;
    }
    // Linger on with a zero timeout makes the coming close abort the connection with a reset, not
    // a graceful FIN.
    linger lin{1, 0};
    setsockopt(found, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    const int standIn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (standIn >= 0) {
        // dup2 closes the connection's socket, which sends the reset, and makes its descriptor
        // number refer to a fresh unconnected socket. The server's later I/O on that number then
        // fails harmlessly.
        dup2(standIn, found);
        close(standIn);
    }
}

} // namespace detail

using namespace detail;

std::string JournalEntry::Header(const std::string& name) const
{
    // Header names are matched case-insensitively and the first match wins. A missing header and
    // an empty one both give an empty string.
    for (const auto& [k, v] : headers) {
        if (EqualsNoCase(k, name)) {
            return v;
        }
    }
    return {};
}

bool Sandbox::Impl::TakeFault(FaultScope scope, int entity, int page, Fault& out, const std::string& id)
{
    std::lock_guard lock(mutex);
    // Faults are tried in the order they were injected. A fault with a field condition belongs to
    // writes only (TakeWriteFault), so it is never taken here.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const Fault& f = *it;
        if (f.scope != FaultScope::Any && f.scope != scope) {
            continue;
        }
        if ((!f.id.empty() && f.id != id) || !f.field.empty()) {
            continue;
        }
        // Entity and page conditions apply only to Accounting API requests. An entity of -1 means
        // the request names no entity, so it never matches a fault restricted to one.
        if (scope == FaultScope::Api) {
            if (!f.entity.empty() &&
                (entity < 0 || !EqualsNoCase(f.entity, AllEntities()[static_cast<std::size_t>(entity)]))) {
                continue;
            }
            if (f.page > 0 && f.page != page) {
                continue;
            }
        }
        // When Spend consumes a skip instead, the search goes on, and a later fault may still hit
        // this same request.
        if (Spend(it, out)) {
            return true;
        }
    }
    return false;
}

bool Sandbox::Impl::Spend(std::vector<Fault>::iterator it, Fault& out)
{
    // Example with count 2 and skip 1: the first match only lowers skip to 0; the second is
    // answered with a copy whose count is 2, then count drops to 1; the third drops count to 0 and
    // erases the fault. A count of -1 never reaches 0, so such a fault stays until ClearFaults.
    if (it->skip > 0) {
        --it->skip;
        return false;
    }
    out = *it;
    if (it->count > 0 && --it->count == 0) {
        // The erase makes `it` invalid, but each caller returns at once on true, so it is not used
        // again.
        faults.erase(it);
    }
    return true;
}

detail::AnswerContext Sandbox::Impl::ContextOf(Realm& co, std::string time)
{
    detail::AnswerContext context;
    {
        std::lock_guard lock(mutex);
        // The name is read under `mutex` because RenameCompany can change it concurrently.
        context.companyName = co.name;
    }
    context.time = time.empty() ? Time() : std::move(time);
    context.realm = co.id;
    // The lambda holds `co` by reference. That is sound only because `realms` is fixed after
    // construction and lives as long as Impl.
    context.fileUrl = [this, &co](const std::string& id) { return FileUrl(co.id, id); };
    return context;
}

bool Sandbox::Impl::TakeWriteFault(int entity, const std::string& id, const detail::BodyNode& body,
                                   Fault& out)
{
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const Fault& f = *it;
        // Writes can be targeted by Api, Writes or Any faults. Faults with a page belong to reads
        // and are skipped below.
        if (f.scope != FaultScope::Any && f.scope != FaultScope::Api && f.scope != FaultScope::Writes) {
            continue;
        }
        if (f.page > 0 || (!f.id.empty() && f.id != id) ||
            (!f.entity.empty() &&
             (entity < 0 || !EqualsNoCase(f.entity, AllEntities()[static_cast<std::size_t>(entity)])))) {
            continue;
        }
        if (!f.field.empty()) {
            const detail::BodyNode* v = body.Find(f.field);
            // A reference field such as {"value":"42"} is compared by its "value" child, and a
            // plain field by its own text. A field missing from the body never matches, even when
            // f.value is empty.
            const std::string text = !v ? std::string() : v->IsObject() ? v->Text("value") : v->text;
            if (!v || text != f.value) {
                continue;
            }
        }
        if (Spend(it, out)) {
            return true;
        }
    }
    return false;
}

bool Sandbox::Impl::TakeNamedFault(const std::string& name, Fault& out)
{
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        // Only faults free of id, field and page conditions can hit a named endpoint. The entity
        // is compared with the endpoint name, ignoring case, so "trialbalance" matches
        // TrialBalance.
        if ((it->scope != FaultScope::Api && it->scope != FaultScope::Any) || !it->id.empty() ||
            !it->field.empty() || it->page > 0 || (!it->entity.empty() && !EqualsNoCase(it->entity, name))) {
            continue;
        }
        if (Spend(it, out)) {
            return true;
        }
    }
    return false;
}

Realm* Sandbox::Impl::ControlRealm(const httplib::Request& req, httplib::Response& res) const
{
    // Without a realm parameter, controls act on the first company. A realm parameter that is
    // present but empty or unknown gets the 404.
    if (!req.has_param("realm"))
        return realms.front().get();
    Realm* co = FindRealm(req.get_param_value("realm"));
    if (!co) {
        res.status = 404;
        // The echoed id is cut to 64 characters to keep the answer short.
        res.set_content("no company of realm " + req.get_param_value("realm").substr(0, 64) + "\n",
                        "text/plain;charset=UTF-8");
    }
    return co;
}

void Sandbox::Impl::Record(JournalEntry&& entry)
{
    std::lock_guard lock(mutex);
    // Oldest entries are dropped first, so the journal holds at most options.journalLimit entries.
    // With a limit of 0 it stays empty.
    journal.push_back(std::move(entry));
    while (journal.size() > options.journalLimit) {
        journal.pop_front();
    }
}

void Sandbox::Impl::Json(httplib::Response& res, int status, const std::string& body)
{
    res.status = status;
    // Both headers are set so that clients and proxies do not cache OAuth and discovery answers.
    res.set_header("Cache-Control", "no-cache, no-store");
    res.set_header("Pragma", "no-cache");
    res.set_content(body, "application/json;charset=UTF-8");
}

void Sandbox::Impl::Throttled(httplib::Response& res) const
{
    res.status = 429;
    // Throttling always answers in XML, whatever the Accept header asks for.
    res.set_content(detail::ThrottleFaultXml(Time()), "application/xml;charset=UTF-8");
}

void Sandbox::Impl::Unauthorised(httplib::Response& res) const
{
    res.status = 401;
    // The WWW-Authenticate challenge goes with the XML fault, and the body is XML even for JSON
    // clients.
    res.set_header("WWW-Authenticate", "Bearer realm=\"Intuit\", error=\"invalid_token\"");
    res.set_content(detail::AuthenticationFaultXml(Time()), "application/xml;charset=UTF-8");
}

void Sandbox::Impl::ApiFault(httplib::Response& res, bool json, int status, const std::string& type,
                             const std::string& code, const std::string& message,
                             const std::string& detailText) const
{
    res.status = status;
    // The `json` flag comes from the request's Accept header and decides only the body format; the
    // status is the same either way.
    if (json) {
        res.set_content(detail::FaultJson(type, code, message, detailText, Time()),
                        "application/json;charset=UTF-8");
    } else {
        res.set_content(detail::FaultXml(type, code, message, detailText, Time()),
                        "application/xml;charset=UTF-8");
    }
}

void Sandbox::Impl::HtmlPage(httplib::Response& res, int status, const std::string& title,
                             const std::string& bodyHtml) const
{
    res.status = status;
    res.set_content("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
                        detail::HtmlEscape(title) + "</title>" + detail::kPageStyle + "</head><body><main>" +
                        bodyHtml + "</main></body></html>\n",
                    "text/html; charset=utf-8");
}

void Sandbox::Impl::ApplyFault(const Fault& f, const httplib::Request& req, httplib::Response& res, bool json)
{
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
        // A fault without its own status gives a 503 page. For example, httpStatus 502 gives the
        // title "502 Bad Gateway".
        const int status = f.httpStatus > 0 ? f.httpStatus : 503;
        const std::string title = std::to_string(status) + " " + StatusText(status);
        res.status = status;
        res.set_content("<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" +
                            title + "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
                        "text/html");
        return;
    }
    case FaultKind::MalformedBody:
        // The status and headers are kept and only the body is cut. For example, a 1001-byte body
        // keeps 500 bytes, which leaves the JSON or XML unparseable.
        res.body.resize(res.body.size() / 2);
        return;
    case FaultKind::TruncatedBody: {
        // The body moves into a shared_ptr so that the provider, which may run after this function
        // returns, keeps it alive.
        auto body = std::make_shared<std::string>(std::move(res.body));
        const std::string type = res.get_header_value("Content-Type");
        // set_content_provider adds its own Content-Type, so the old header is removed first to
        // avoid sending two.
        res.headers.erase("Content-Type");
        res.body.clear();
        // The full length is declared, but only the first half is sent. For example, for 1000
        // bytes the provider writes 500 bytes, then returns false at offset 500, and the client
        // sees a short body.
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
                // The first part is half the body, but no more than 4096 bytes. For example, a
                // 20000-byte body sends 4096 bytes, waits, then sends 15904; a 100-byte body sends
                // 50, waits, then sends 50.
                const std::size_t part = std::min<std::size_t>(body->size() / 2, 4096);
                if (offset == 0 && part > 0) {
                    sink.write(body->data(), part);
                    return true;
                }
                // The wait happens only when the provider is called again exactly at the end of
                // the first part. If the server stops during the wait, the answer is abandoned.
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
        // Status 0 is what the journal records for an answer that was never sent.
        res.status = 0;
        return;
    case FaultKind::Latency:
        // The answer itself stays as the service made it; only its delivery is delayed.
        Pause(f.delay);
        return;
    case FaultKind::NotFound:
        // These two give the file host's own error format, for faults aimed at download addresses.
        FileHostError(res, 404, "NoSuchKey", "The specified key does not exist.");
        return;
    case FaultKind::Expired:
        FileHostError(res, 403, "AccessDenied", "Request has expired");
        return;
    }
}

void Sandbox::Impl::Api(const httplib::Request& req, httplib::Response& res, JournalEntry& entry)
{
    // Requests without a JSON Accept header get XML answers, from every service below.
    const bool json = req.get_header_value("Accept").find("application/json") != std::string::npos;
    // /v3/company/{realm}/{resource...}
    const std::string rest = req.path.substr(std::strlen("/v3/company/"));
    const auto slash = rest.find('/');
    const std::string realm = rest.substr(0, slash);
    // For "/v3/company/123/query" the realm is "123" and the resource is "query". For
    // "/v3/company/123" the resource is empty.
    const std::string resource = slash == std::string::npos ? std::string() : rest.substr(slash + 1);

    const std::string auth = req.get_header_value("Authorization");
    Realm* found = FindRealm(realm);
    {
        std::lock_guard lock(mutex);
        const TokenRec* t = StartsWithNoCase(auth, "Bearer ") ? FindLocked(auth.substr(7), false) : nullptr;
        if (t) {
            // The serial is noted even when the token is refused below for another realm, so the
            // journal shows which token was used.
            entry.tokenSerial = t->serial;
        }
        // The token must belong to the company in the path, and the company must be one of these.
        if (!t || t->realm != realm || !found) {
            Unauthorised(res);
            return;
        }
    }
    Realm& co = *found;
    // Throttling, per realm as Intuit counts it: too many requests in flight, or over the
    // per-minute budget.
    {
        std::lock_guard lock(mutex);
        const auto now = Now();
        // The window slides over the last minute of the sandbox clock, so AdvanceClock also ages
        // out earlier requests.
        while (!co.recentRequests.empty() && co.recentRequests.front() <= now - std::chrono::minutes(1)) {
            co.recentRequests.pop_front();
        }
        // A limit of 0 or less turns that check off. For example, with rateLimit 500 and 500
        // admissions in the last minute, the 501st request gets a 429. Throttled requests are not
        // added to the window.
        if ((concurrencyLimit > 0 && co.inFlight >= concurrencyLimit) ||
            (rateLimit > 0 && static_cast<int>(co.recentRequests.size()) >= rateLimit)) {
            Throttled(res);
            return;
        }
        co.recentRequests.push_back(now);
        ++co.inFlight;
    }
    // The guard lowers inFlight on every way out of Api, exceptions included, so a failed request
    // never holds a concurrency slot.
    struct Leave {
        Impl& impl;
        Realm& co;
        ~Leave()
        {
            std::lock_guard lock(impl.mutex);
            --co.inFlight;
        }
    } leave{*this, co};
    long long latency;
    {
        std::lock_guard lock(mutex);
        // Only the value is read under the lock. The wait below runs unlocked so that other
        // requests go on, and it ends early when the server stops.
        latency = latencyMs;
    }
    if (latency > 0) {
        Pause(std::chrono::milliseconds(latency));
    }

    // POST to a single-segment resource other than query, cdc, batch and upload is a write, for
    // example POST .../invoice. Everything not matched, GET query included, goes to QueryService.
    if (req.method == "POST" && resource == "upload") {
        UploadService(req, res, co, json);
    } else if (req.method == "POST" && resource != "query" && resource != "cdc" && resource != "batch" &&
               resource.find('/') == std::string::npos) {
        WriteService(req, res, co, resource, json);
    } else if (resource == "cdc") {
        CdcService(req, res, co, json);
    } else if (resource == "batch") {
        BatchService(req, res, co, json);
    } else if (resource.rfind("download/", 0) == 0) {
        DownloadService(req, res, co, resource.substr(std::strlen("download/")), json);
    } else if (resource.rfind("reports/", 0) == 0) {
        ReportService(req, res, co, resource.substr(std::strlen("reports/")), json);
    } else {
        QueryService(req, res, entry, co, resource, json);
    }
}

void Sandbox::Impl::Dispatch(const httplib::Request& req, httplib::Response& res)
{
    JournalEntry entry;
    entry.method = req.method;
    entry.target = req.target;
    entry.path = req.path;
    for (const auto& [k, v] : req.headers) {
        // Credentials are journalled as scheme plus "****", for example "Bearer ****". A value
        // with no space becomes just "****".
        if (EqualsNoCase(k, "Authorization") || EqualsNoCase(k, "Proxy-Authorization")) {
            const auto space = v.find(' ');
            entry.headers.emplace_back(
                k, (space == std::string::npos ? std::string() : v.substr(0, space + 1)) + "****");
            if (StartsWithNoCase(v, "Basic ")) {
                const std::string decoded = Base64Decode(v.substr(6));
                // Only the client id before ':' is kept from Basic credentials. Undecodable
                // credentials give an empty id.
                entry.clientId = decoded.substr(0, decoded.find(':'));
            }
        } else if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
            entry.headers.emplace_back(k, v);
        }
    }
    entry.body = MaskFormSecrets(req.body);
    // The id is set before any service runs, so every answer carries it, refusals and faults
    // included.
    entry.intuitTid = "1-" + RandomTid();
    res.set_header("intuit_tid", entry.intuitTid);

    const std::string& path = req.path;
    FaultScope scope = FaultScope::WebSite;
    if (path.rfind("/v3/company/", 0) == 0) {
        scope = FaultScope::Api;
    } else if (path == "/oauth2/v1/tokens/bearer") {
        scope = FaultScope::Token;
    } else if (path == "/v2/oauth2/tokens/revoke") {
        scope = FaultScope::Revoke;
    } else if (path.rfind("/.well-known/", 0) == 0) {
        scope = FaultScope::Discovery;
    } else if (path.rfind("/files/", 0) == 0) {
        scope = FaultScope::FileHost;
    }
    // Api and file-host requests are passed on without taking a fault here; all other scopes take
    // theirs below.
    if (scope == FaultScope::Api) {
        Api(req, res, entry);
    } else if (scope == FaultScope::FileHost) {
        FileHostService(req, res);
    } else {
        Fault fault;
        const bool faulty = TakeFault(scope, -1, 0, fault);
        // Faults that stand for a refusal answer in place of the service, which then does
        // nothing (a code is not used up, a token not rotated); the others spoil its answer.
        const bool refusal = faulty && fault.kind != FaultKind::TruncatedBody &&
                             fault.kind != FaultKind::MalformedBody && fault.kind != FaultKind::Stall &&
                             fault.kind != FaultKind::Latency;
        if (!refusal) {
            Route(req, res, scope);
        }
        if (faulty) {
            // A fault's body format follows the Accept header, as on the Accounting API.
            const bool json = req.get_header_value("Accept").find("application/json") != std::string::npos;
            ApplyFault(fault, req, res, json);
        }
    }
    // The status is read after any fault was applied, so the journal shows what the client
    // received.
    entry.status = res.status;
    Record(std::move(entry));
}

void Sandbox::Impl::Route(const httplib::Request& req, httplib::Response& res, FaultScope scope)
{
    const std::string& path = req.path;
    const bool get = req.method == "GET" || req.method == "HEAD";
    // Both discovery documents are served with and without a trailing slash.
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
    } else if (path == "/_sandbox/advance") {
        AdvanceControl(req, res);
    } else if (path == "/_sandbox/accident") {
        AccidentControl(req, res);
    } else if (path == "/op/v1/jwks" && get) {
        // The key set is empty, so no ID token signature can be checked against it.
        res.set_content(R"({"keys":[]})", "application/json;charset=UTF-8");
    } else {
        WebSite(req, res);
    }
}

std::string Sandbox::Impl::RandomTid()
{
    // RandomText draws from the shared generator, which is guarded by `mutex`. The result is two
    // groups of 8 hex digits.
    std::lock_guard lock(mutex);
    return RandomText(8, "0123456789abcdef") + "-" + RandomText(8, "0123456789abcdef");
}

std::string NthRealmId(const SandboxOptions& options, int n)
{
    const std::string& first = options.realmId;
    if (n == 0) {
        return first;
    }
    // At most 18 digits keeps stoull and the addition below within unsigned long long. For
    // example, "9130350000000001" with n 2 gives "9130350000000003".
    const bool numeric = !first.empty() && first.size() <= 18 &&
                         std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!numeric) {
        // A non-numeric id gets a numbered suffix; for example, "abc" with n 1 gives "abc-2".
        return first + "-" + std::to_string(n + 1);
    }
    return std::to_string(std::stoull(first) + static_cast<unsigned long long>(n));
}

std::string NthCompanyName(const SandboxOptions& options, int n)
{
    std::string name = options.companyName;
    if (n == 0) {
        return name;
    }
    // For example, "Sandbox Company_US_1" with n 1 gives "Sandbox Company_US_2", and "Acme" with n
    // 2 gives "Acme_3".
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "_1") == 0) {
        name.resize(name.size() - 2);
    }
    return name + "_" + std::to_string(n + 1);
}

Sandbox::Impl::Impl(SandboxOptions o)
    : options(std::move(o)), rateLimit(options.rateLimitPerMinute),
      concurrencyLimit(options.concurrencyLimit), latencyMs(options.latency.count()),
      autoApprove(options.autoApprove), versionsTxt(options.versionsTxt), random(std::random_device{}())
{
    // At least one company always exists, so realms.front() is valid everywhere. Each company's
    // seed is the options' seed plus its index, so the companies differ.
    const int count = std::max(1, options.companies);
    for (int n = 0; n < count; ++n) {
        SandboxOptions own = options;
        own.seed = options.seed + static_cast<std::uint64_t>(n);
        realms.push_back(std::make_unique<Realm>(own, NthRealmId(options, n), NthCompanyName(options, n)));
    }
    // The key is drawn after `random` has been seeded in the initialiser list.
    signingKey = RandomText(32, kAlnum);
}

Sandbox::Sandbox(SandboxOptions options) : m_impl(std::make_unique<Impl>(std::move(options)))
{
    if (m_impl->options.advanceDays > 0) {
        // Every company lives through the same days; the clock moves on once.
        const long long before = m_impl->clockOffsetSeconds.load();
        for (const auto& co : m_impl->realms) {
            // The offset is reset before each company so that all of them advance from the same
            // start. With 3 companies and 10 days, the clock ends 10 days ahead, not 30.
            m_impl->clockOffsetSeconds = before;
            m_impl->AdvanceDays(*co, m_impl->options.advanceDays, m_impl->options.changesPerDay);
        }
    }
}

Sandbox::~Sandbox()
{
    Stop();
}

int Sandbox::Start()
{
    Impl& d = *m_impl;
    // A second Start while running changes nothing and returns the port in use.
    if (d.thread.joinable()) {
        return d.port;
    }
    {
        std::lock_guard lock(d.stopMutex);
        // Clearing the flag lets Pause wait again after a Stop and a new Start.
        d.stopping = false;
    }
    // Enough workers for more than the per-realm concurrency limit, so that the limit, not the
    // pool, decides when a burst is throttled.
    const std::size_t workers = static_cast<std::size_t>(std::max(32, d.options.concurrencyLimit * 2 + 8));
    d.server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    d.server.set_keep_alive_max_count(1000);
    d.server.set_keep_alive_timeout(2);
    d.server.set_read_timeout(10);
    d.server.set_write_timeout(10);
    d.server.set_tcp_nodelay(true);
    auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.Dispatch(req, res); };
    // Every path and method goes to Dispatch, which does its own routing.
    d.server.Get(".*", handler);
    d.server.Post(".*", handler);
    d.server.Put(".*", handler);
    d.server.Delete(".*", handler);
    d.server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("internal error", "text/plain");
    });
    if (d.options.port > 0) {
        if (!d.server.bind_to_port("127.0.0.1", d.options.port)) {
            // A fixed port that cannot be bound makes Start return 0.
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
    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
    // Start waits until the listener runs, so a caller can connect as soon as it returns.
    while (!d.server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return d.port;
}

void Sandbox::Stop()
{
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.stopMutex);
        // The flag is raised and waiters are woken before server.stop(), so a request waiting in a
        // latency or stall Pause ends at once instead of delaying the join.
        d.stopping = true;
    }
    d.stopCv.notify_all();
    if (d.thread.joinable()) {
        d.server.stop();
        d.thread.join();
    }
}

int Sandbox::Port() const
{
    return m_impl->port;
}
std::string Sandbox::BaseUrl() const
{
    return m_impl->BaseUrl();
}
std::string Sandbox::DiscoveryUrl() const
{
    // Discovery is announced with the trailing slash.
    return BaseUrl() + "/.well-known/openid_configuration/";
}
std::string Sandbox::ApiBaseUrl() const
{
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
    // Only the first company's id is returned; RealmIds lists them all.
    return m_impl->options.realmId;
}
std::vector<std::string> Sandbox::RealmIds() const
{
    std::vector<std::string> ids;
    for (const auto& co : m_impl->realms) {
        ids.push_back(co->id);
    }
    return ids;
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
    // Each call opens a new grant number. An empty realm means the first company. A token for a
    // realm the sandbox lacks is refused by Api.
    return m_impl->IssueLocked(realmId.empty() ? m_impl->options.realmId : realmId, ++m_impl->lastGrant);
}

std::string Sandbox::IssueAuthorizationCode(const std::string& redirectUri, const std::string& realmId)
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->IssueCodeLocked(redirectUri.empty() ? m_impl->RedirectUrl() : redirectUri,
                                   realmId.empty() ? m_impl->options.realmId : realmId);
}

void Sandbox::ExpireAccessTokens()
{
    std::lock_guard lock(m_impl->mutex);
    const auto now = m_impl->Now();
    for (auto& [_, t] : m_impl->tokens) {
        if (!t.refresh) {
            // The expiry is pulled back to the current sandbox time, and never moved later.
            // Refresh tokens are left as they are.
            t.expires = std::min(t.expires, now);
        }
    }
}

void Sandbox::ExpireRefreshTokens()
{
    std::lock_guard lock(m_impl->mutex);
    const auto now = m_impl->Now();
    for (auto& [_, t] : m_impl->tokens) {
        if (t.refresh) {
            // The same is done for refresh tokens; access tokens keep their expiry.
            t.expires = std::min(t.expires, now);
        }
    }
}

void Sandbox::RevokeAll()
{
    std::lock_guard lock(m_impl->mutex);
    for (auto& [_, t] : m_impl->tokens) {
        // Both access and refresh tokens are marked, and the records are kept.
        t.revoked = true;
    }
}

void Sandbox::AdvanceClock(std::chrono::seconds by)
{
    // Atomic and unlocked. It moves Now(), Time() and the token expiry checks alike.
    m_impl->clockOffsetSeconds += by.count();
}

bool Sandbox::IsAccessTokenValid(const std::string& token) const
{
    std::lock_guard lock(m_impl->mutex);
    // FindLocked is called with refresh false, so a refresh token never passes here.
    return m_impl->FindLocked(token, false) != nullptr;
}

bool Sandbox::IsRefreshTokenValid(const std::string& token) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->FindLocked(token, true) != nullptr;
}

IssuedSecrets Sandbox::Issued() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->issued;
}

void Sandbox::InjectFault(const Fault& fault)
{
    std::lock_guard lock(m_impl->mutex);
    Fault f = fault;
    // A count of 0 or less is stored as -1, which Spend never counts down to 0, so the fault
    // applies until cleared.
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
    std::lock_guard lock(m_impl->mutex);
    m_impl->rateLimit = perMinute;
    for (const auto& co : m_impl->realms) {
        // The per-minute windows are emptied so that the new limit starts from zero requests.
        co->recentRequests.clear();
    }
}

void Sandbox::SetConcurrencyLimit(int limit)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->concurrencyLimit = limit;
}

void Sandbox::SetLatency(std::chrono::milliseconds latency)
{
    std::lock_guard lock(m_impl->mutex);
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

void Sandbox::RenameCompany(const std::string& name, const std::string& realmId)
{
    std::lock_guard lock(m_impl->mutex);
    // An empty or unknown realm renames the first company.
    m_impl->RealmOrFirst(realmId).name = name;
}

std::string Sandbox::CompanyName(const std::string& realmId) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->RealmOrFirst(realmId).name;
}

long Sandbox::EntityCount(const std::string& entity, const std::string& realmId) const
{
    const int i = EntityIndex(entity);
    // An unknown entity name gives -1. The count comes from the snapshot in use at the time of the
    // call.
    return i < 0 ? -1 : m_impl->RealmOrFirst(realmId).Snapshot()->Count(i);
}

long Sandbox::ActiveCount(const std::string& entity) const
{
    const int i = EntityIndex(entity);
    // Only the first company is counted.
    return i < 0 ? -1 : m_impl->realms.front()->Snapshot()->CountMatching(i, detail::ActiveFilter::Default);
}

void Sandbox::AdvanceDays(int days, long changesPerDay)
{
    // Only the first company advances; Impl::AdvanceDays also moves the clock.
    m_impl->AdvanceDays(*m_impl->realms.front(), days, changesPerDay);
}

int Sandbox::DaysOfActivity() const
{
    return static_cast<int>(m_impl->realms.front()->Snapshot()->Days());
}

long Sandbox::DefaultChangesPerDay(CompanySize size)
{
    return detail::Company::DefaultChangesPerDay(size);
}

std::vector<AttachmentInfo> Sandbox::Attachments() const
{
    std::vector<AttachmentInfo> list;
    const auto company = m_impl->realms.front()->Snapshot();
    const int attachable = EntityIndex("Attachable");
    for (long i = 0; i < company->IndexEnd(attachable); ++i) {
        const detail::AttachmentSpec a = company->Attachment(i);
        // Deleted attachments keep their slot with a negative index, so the loop runs over
        // IndexEnd and not over a count.
        if (a.index < 0) {
            continue; // deleted
        }
        list.push_back({a.id, a.fileName, a.hasFile ? a.ContentType() : std::string(), a.size, a.hasFile});
    }
    return list;
}

std::string Sandbox::AttachmentBytes(const std::string& id) const
{
    std::ostringstream out;
    // The boolean result is ignored, so an unknown id or an attachment without a file gives an
    // empty string.
    WriteAttachmentTo(id, out);
    return out.str();
}

bool Sandbox::WriteAttachmentTo(const std::string& id, std::ostream& out) const
{
    // The snapshot keeps this version of the company alive while the file is read, even if a write
    // replaces `current` meanwhile.
    const auto company = m_impl->realms.front()->Snapshot();
    const detail::AttachmentSpec spec = company->AttachmentById(id);
    if (!spec.hasFile) {
        return false;
    }
    detail::FileStream file = company->OpenFile(spec);
    std::vector<char> buffer(64 * 1024);
    // The file is read in 64 KiB chunks until Read returns 0.
    while (const std::size_t n = file.Read(buffer.data(), buffer.size())) {
        out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    return static_cast<bool>(out);
}

std::string Sandbox::FileHostUrl(const std::string& id) const
{
    const Realm& first = *m_impl->realms.front();
    // An attachment without a file gets an empty string instead of an address.
    return first.Snapshot()->AttachmentById(id).hasFile ? m_impl->FileUrl(first.id, id) : std::string();
}

const std::vector<std::string>& Sandbox::QueryableEntities()
{
    // Every entry of AllEntities except the first is listed.
    static const std::vector<std::string> list(AllEntities().begin() + 1, AllEntities().end());
    return list;
}

std::vector<JournalEntry> Sandbox::Journal() const
{
    std::lock_guard lock(m_impl->mutex);
    // A copy is taken under the lock, so the caller can read it while requests go on.
    return {m_impl->journal.begin(), m_impl->journal.end()};
}

void Sandbox::ClearJournal()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->journal.clear();
}

} // namespace qbo
