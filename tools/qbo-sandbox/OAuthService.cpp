// OAuth 2.0 and OpenID services: the discovery document, the authorisation step (consent page
// or at once), the token endpoint (authorization_code, refresh_token), revocation, and the token
// store they share with the Accounting API.

#include "SandboxImpl.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace qbo {

using namespace detail;

namespace {

// At least this scope must be among those Authorise is asked for.
constexpr const char* kScope = "com.intuit.quickbooks.accounting";
// Any scope word outside this list makes Authorise refuse with invalid_scope.
constexpr const char* kKnownScopes[] = {"com.intuit.quickbooks.accounting",
                                        "com.intuit.quickbooks.payment",
                                        "openid",
                                        "profile",
                                        "email",
                                        "phone",
                                        "address"};

} // namespace

// The caller must hold mutex, as Token does. Issues an access and refresh token pair that share
// realm and grant, so RevokeGrantLocked ends both. Only the access record gets a serial from
// lastSerial; the refresh record gets 0.
TokenSet Sandbox::Impl::IssueLocked(const std::string& realm, int grant)
{
    const auto now = Now();
    // Drop what can no longer be used, so a long run does not pile up tokens.
    if (tokens.size() > 5000) {
        for (auto it = tokens.begin(); it != tokens.end();) {
            const bool dead = it->second.revoked || it->second.expires <= now || it->second.retires <= now;
            it = dead ? tokens.erase(it) : std::next(it);
        }
    }
    TokenSet set;
    set.realmId = realm;
    // A fixed prefix, then three random base64url segments of 22, 512 and 22 characters.
    set.accessToken = "eyJlbmMiOiJBMTI4Q0JDLUhTMjU2IiwiYWxnIjoiZGlyIn0.." + RandomText(22, kB64Url) + "." +
                      RandomText(512, kB64Url) + "." + RandomText(22, kB64Url);
    // "AB11", then a ten-digit number from 1700000000 to 1799999999, then 36 alphanumerics.
    set.refreshToken = "AB11" + std::to_string(1700000000 + random() % 100000000) + RandomText(36, kAlnum);
    set.accessSerial = ++lastSerial;
    TokenRec access{false, realm, grant, set.accessSerial, now + options.accessTokenLifetime};
    TokenRec refresh{true, realm, grant, 0, now + options.refreshTokenLifetime};
    tokens[set.accessToken] = access;
    tokens[set.refreshToken] = refresh;
    Remember(issued.accessTokens, set.accessToken);
    Remember(issued.refreshTokens, set.refreshToken);
    return set;
}

// Both time checks are strict, so a token is dead from its exact expiry or retirement instant.
bool Sandbox::Impl::Usable(const TokenRec& t) const
{
    const auto now = Now();
    return !t.revoked && now < t.expires && now < t.retires;
}

// The token must also be the requested kind, so a refresh token offered as an access token gives
// null.
const Sandbox::Impl::TokenRec* Sandbox::Impl::FindLocked(const std::string& token, bool refresh) const
{
    const auto it = tokens.find(token);
    if (it == tokens.end() || it->second.refresh != refresh || !Usable(it->second)) {
        return nullptr;
    }
    return &it->second;
}

// Marks every token with this grant number, the access tokens and the refresh tokens. Refreshes
// reuse the grant, so this covers the whole chain.
void Sandbox::Impl::RevokeGrantLocked(int grant)
{
    for (auto& [_, t] : tokens) {
        if (t.grant == grant) {
            t.revoked = true;
        }
    }
}

// The code is stored with its redirect URI and realm for Token to check. Pruning runs after the
// insert once there are more than 1000 codes, and drops used or expired ones.
std::string Sandbox::Impl::IssueCodeLocked(const std::string& redirectUri, const std::string& realm)
{
    std::string code = "AB11" + std::to_string(1700000000 + random() % 100000000) + RandomText(40, kAlnum);
    codes[code] = CodeRec{realm, redirectUri, Now() + options.codeLifetime, false};
    Remember(issued.codes, code);
    if (codes.size() > 1000) {
        const auto now = Now();
        for (auto it = codes.begin(); it != codes.end();) {
            it = (it->second.used || it->second.expires <= now) ? codes.erase(it) : std::next(it);
        }
    }
    return code;
}

// Every endpoint is built on BaseUrl. ordered_json keeps the keys in this order, and dump(3)
// indents by three spaces.
void Sandbox::Impl::Discovery(httplib::Response& res)
{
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

// Adds params with '?' or '&': "/cb?a=1" with "code=x" gives "/cb?a=1&code=x".
std::string Sandbox::Impl::WithParams(const std::string& uri, const std::string& params)
{
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + params;
}

// Reads query parameters for GET and the consent form's fields for POST. Until the redirect_uri is
// known to be registered, errors are shown as HTML pages; after that they go back to it as a 302
// with an error parameter.
void Sandbox::Impl::Authorise(const httplib::Request& req, httplib::Response& res)
{
    const bool post = req.method == "POST";
    std::map<std::string, std::string> p;
    if (post) {
        p = ParseForm(req.body);
    } else {
        // emplace keeps the first value when a parameter is repeated.
        for (const auto& [k, v] : req.params) {
            p.emplace(k, v);
        }
    }
    // operator[] gives an empty string for a missing key and inserts it into p.
    const std::string clientId = p["client_id"], redirect = p["redirect_uri"], state = p["state"];
    if (clientId != options.clientId) {
        HtmlPage(res, 400, "Authorisation error",
                 "<h1>Something went wrong</h1><p class=\"error\">invalid_client: the app with client id "
                 "<code>" +
                     detail::HtmlEscape(clientId) + "</code> is not known.</p>");
        return;
    }
    if (redirect.empty() || !RedirectRegistered(redirect)) {
        HtmlPage(res, 400, "Authorisation error",
                 "<h1>Something went wrong</h1><p class=\"error\">invalid_request: the redirect_uri <code>" +
                     detail::HtmlEscape(redirect) + "</code> is not registered for this app.</p>");
        return;
    }
    // Redirects with the error, echoing state URL-encoded when one was given.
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
    bool accounting = false;
    // Space-separated scope words: each must be known, and the accounting scope must be among
    // them.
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
    // state is checked after scope, so a request with a bad scope and no state reports
    // invalid_scope.
    if (state.empty()) {
        refuse("invalid_request");
        return;
    }
    // The company granted: the one the request (or the consent page's picker) names with
    // sandbox_realm, by default the first.
    const Realm* granted = p.count("sandbox_realm") ? FindRealm(p["sandbox_realm"]) : realms.front().get();
    if (!granted) {
        refuse("invalid_request");
        return;
    }
    // autoApprove is read under the mutex; a request can also ask for it with
    // sandbox_auto_approve=1.
    bool approve;
    {
        std::lock_guard lock(mutex);
        approve = autoApprove;
    }
    approve = approve || p["sandbox_auto_approve"] == "1";
    // A POST is treated as the consent form. Any decision other than "allow", including none, is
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
        // The code is bound to this redirect and realm.
        code = IssueCodeLocked(redirect, granted->id);
    }
    res.status = 302;
    res.set_redirect(WithParams(redirect, "code=" + UrlEncode(code) + "&state=" + UrlEncode(state) +
                                              "&realmId=" + UrlEncode(granted->id)));
}

// With one company the page shows its name. With several it shows a select tied to the form by its
// form attribute, so the choice posts back as sandbox_realm. The hidden fields repeat the five
// request parameters, so the POST passes Authorise's checks again.
void Sandbox::Impl::ConsentPage(httplib::Response& res, std::map<std::string, std::string>& p)
{
    const Realm& asked = RealmOrFirst(p["sandbox_realm"]);
    std::string company;
    {
        std::lock_guard lock(mutex);
        if (realms.size() == 1) {
            company = detail::HtmlEscape(asked.name) + "<br><small>Company ID " +
                      detail::HtmlEscape(asked.id) + "</small>";
        } else {
            // Several companies: a picker, as on Intuit's consent page.
            company = "<select name=\"sandbox_realm\" form=\"consent\" aria-label=\"Company\">";
            for (const auto& co : realms) {
                company += "<option value=\"" + detail::HtmlEscape(co->id) + "\"" +
                           (co.get() == &asked ? " selected" : "") + ">" + detail::HtmlEscape(co->name) +
                           " (Company ID " + detail::HtmlEscape(co->id) + ")</option>";
            }
            company += "</select>";
        }
    }
    std::string hidden;
    // p[key] yields an empty value for any parameter that is absent.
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
            company +
            "</p>"
            "<p>It will be able to read your customers, vendors, transactions and settings. "
            "You can disconnect it at any time.</p>"
            "<form id=\"consent\" method=\"post\" action=\"/connect/oauth2\">" +
            hidden +
            "<div class=\"buttons\">"
            "<button type=\"submit\" name=\"decision\" value=\"deny\" class=\"secondary\">Cancel</button>"
            "<button type=\"submit\" name=\"decision\" value=\"allow\" class=\"primary\" autofocus>Allow"
            "</button></div></form>"
            "<p class=\"note\">This page is served by qbo-sandbox, a local stand-in for Intuit's "
            "service. "
            "No real company data is involved.</p>");
}

// A Basic header takes precedence; if it is present but malformed, the form is not consulted. The
// split is at the first colon, so a secret may contain colons. Returns the id only when both id
// and secret match options, and an empty string otherwise.
std::string Sandbox::Impl::ClientOf(const httplib::Request& req,
                                    const std::map<std::string, std::string>& form) const
{
    const std::string auth = req.get_header_value("Authorization");
    std::string id, secret;
    if (StartsWithNoCase(auth, "Basic ")) {
        const std::string decoded = Base64Decode(auth.substr(6));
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

// Lifetimes are sent as their counts, and ordered_json fixes the field order.
std::string Sandbox::Impl::TokenAnswer(const TokenSet& set) const
{
    nlohmann::ordered_json answer = {{"token_type", "bearer"},
                                     {"expires_in", options.accessTokenLifetime.count()},
                                     {"refresh_token", set.refreshToken},
                                     {"x_refresh_token_expires_in", options.refreshTokenLifetime.count()},
                                     {"access_token", set.accessToken}};
    return answer.dump();
}

// The client is authenticated first (401), then the grant type decides the answer.
void Sandbox::Impl::Token(const httplib::Request& req, httplib::Response& res)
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
    if (grantType == "authorization_code") {
        std::lock_guard lock(mutex);
        auto it = codes.find(get("code"));
        // The code must exist, be unused and unexpired, and redirect_uri must equal the
        // authorisation one exactly.
        if (it == codes.end() || it->second.used || it->second.expires <= Now() ||
            it->second.redirectUri != get("redirect_uri")) {
            Json(res, 400, invalidGrant);
            return;
        }
        // The code is marked used before tokens are issued, so a second exchange fails. Each code
        // exchange starts a new grant number.
        it->second.used = true;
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
        // std::min means the presented token stays usable through the grace period, and refreshing
        // with it again cannot push its retirement later.
        it->second.retires = std::min(it->second.retires, retires);
        // The record is copied before IssueLocked, which inserts into tokens and may erase
        // entries.
        const TokenRec old = it->second;
        Json(res, 200, TokenAnswer(IssueLocked(old.realm, old.grant)));
    } else if (grantType.empty()) {
        Json(res, 400, R"({"error":"invalid_request"})");
    } else {
        Json(res, 400, R"({"error":"unsupported_grant_type"})");
    }
}

void Sandbox::Impl::Revoke(const httplib::Request& req, httplib::Response& res)
{
    std::map<std::string, std::string> form;
    std::string token;
    const std::string type = req.get_header_value("Content-Type");
    // A JSON body is recognised by its Content-Type or by a first non-space '{'.
    const auto firstChar = req.body.find_first_not_of(" \t\r\n");
    if (type.find("json") != std::string::npos ||
        (firstChar != std::string::npos && req.body[firstChar] == '{')) {
        // Parsing without exceptions returns a discarded value for bad JSON, so token stays empty.
        // form stays empty here, so client credentials must come from the Basic header.
        const auto doc = nlohmann::json::parse(req.body, nullptr, false);
        if (doc.is_object() && doc.contains("token") && doc["token"].is_string()) {
            token = doc["token"].get<std::string>();
        }
    } else {
        form = ParseForm(req.body);
        token = form["token"];
    }
    // The client is checked before the token, so a bad client gets 401 even with no token.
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
    // Unknown tokens, and tokens no longer usable, both give invalid_token.
    if (it == tokens.end() || !Usable(it->second)) {
        Json(res, 400, R"({"error":"invalid_token"})");
        return;
    }
    // Revoking either token ends the whole authorisation, as Intuit does.
    RevokeGrantLocked(it->second.grant);
    // Success is a 200 with an empty body.
    res.status = 200;
    res.set_header("Cache-Control", "no-cache, no-store");
}

} // namespace qbo
