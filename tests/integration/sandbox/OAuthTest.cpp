// The sandbox's OAuth side: discovery, authorisation, token endpoint, revocation.

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

using namespace sandboxtest;
using nlohmann::json;

namespace {

// The authorisation request as the client builds it.
std::string AuthorisePath(const std::string& clientId, const std::string& redirect)
{
    // Builds the authorisation request for the given client and redirect. The scope is
    // percent-encoded, and state is always TEST so tests can check that it is echoed back.
    return "/connect/oauth2?client_id=" + UrlEncode(clientId) +
           "&response_type=code&scope=com%2Eintuit%2Equickbooks%2Eaccounting&redirect_uri=" +
           UrlEncode(redirect) + "&state=TEST";
}

// Follows the authorisation step and returns the code of the redirect.
std::string Authorise(Running& r)
{
    // Default options approve at once and answer with a 302 redirect. The consent test shows that
    // turning autoApprove off gives a 200 page instead.
    const Answer a = r.Get(AuthorisePath(qbo::kDefaultClientId, r.sandbox().RedirectUrl()));
    EXPECT_EQ(a.status, 302);
    return UrlParam(a.Header("Location"), "code");
}

// Exchanges a code at the token endpoint, authenticating with Running::Basic(). The redirect must
// equal the one used when the code was issued; the "other redirect" refusal case shows that a
// different one is rejected.
Answer Exchange(Running& r, const std::string& code, const std::string& redirect)
{
    return r.PostForm("/oauth2/v1/tokens/bearer",
                      "grant_type=authorization_code&code=" + code + "&redirect_uri=" + UrlEncode(redirect),
                      {{"Authorization", Running::Basic()}, {"Accept", "application/json"}});
}

// Posts a refresh grant. The Basic header defaults to the standard credentials.
Answer Refresh(Running& r, const std::string& refreshToken, const std::string& basic = Running::Basic())
{
    return r.PostForm("/oauth2/v1/tokens/bearer", "grant_type=refresh_token&refresh_token=" + refreshToken,
                      {{"Authorization", basic}, {"Accept", "application/json"}});
}

// Reads the company's own info and returns only the status: 200 when the access token is accepted,
// 401 when it has expired or been revoked.
int CompanyInfoStatus(Running& r, const std::string& accessToken)
{
    const std::string realm = r.sandbox().RealmId();
    return r.Api(realm + "/companyinfo/" + realm, accessToken, false).status;
}

// Refusal bodies are compared byte for byte with this string, so its key order and spacing must
// match the sandbox's exactly.
const std::string kInvalidGrant = R"({"error_description":"Token invalid","error":"invalid_grant"})";

} // namespace

// Discovery is served both with and without the trailing slash. Both forms must list the same six
// endpoints, rooted at the sandbox's own BaseUrl.
TEST(SandboxDiscovery, ServesTheSixEndpointsOfItself)
{
    Running r;
    for (const char* path : {"/.well-known/openid_configuration/", "/.well-known/openid_configuration"}) {
        const Answer a = r.Get(path, {{"Accept", "application/json"}});
        ASSERT_EQ(a.status, 200) << path;
        const json doc = json::parse(a.body);
        const std::string base = r.sandbox().BaseUrl();
        EXPECT_EQ(doc["issuer"], base + "/op/v1");
        EXPECT_EQ(doc["authorization_endpoint"], base + "/connect/oauth2");
        EXPECT_EQ(doc["token_endpoint"], base + "/oauth2/v1/tokens/bearer");
        EXPECT_EQ(doc["userinfo_endpoint"], base + "/v1/openid_connect/userinfo");
        EXPECT_EQ(doc["revocation_endpoint"], base + "/v2/oauth2/tokens/revoke");
        EXPECT_EQ(doc["jwks_uri"], base + "/op/v1/jwks");
    }
    // DiscoveryUrl reports the trailing-slash form.
    EXPECT_EQ(r.sandbox().DiscoveryUrl(), r.sandbox().BaseUrl() + "/.well-known/openid_configuration/");
}

TEST(SandboxAuthorisation, ApprovedRequestRedirectsWithCodeStateAndRealm)
{
    Running r;
    const Answer a = r.Get(AuthorisePath(qbo::kDefaultClientId, r.sandbox().RedirectUrl()));
    ASSERT_EQ(a.status, 302);
    const std::string location = a.Header("Location");
    // `rfind` with start position 0 returns 0 only when the location begins with the redirect URL
    // followed by '?'.
    EXPECT_EQ(location.rfind(r.sandbox().RedirectUrl() + "?", 0), 0u);
    EXPECT_FALSE(UrlParam(location, "code").empty());
    // The code must be non-empty and at most 512 characters long.
    EXPECT_LE(UrlParam(location, "code").size(), 512u);
    EXPECT_EQ(UrlParam(location, "state"), "TEST");
    EXPECT_EQ(UrlParam(location, "realmId"), qbo::kDefaultRealmId);
}

// When the client or redirect cannot be accepted, the error comes back in the body with status 400
// and no Location header. Nothing is sent to the given redirect.
TEST(SandboxAuthorisation, RefusesUnknownClientsAndUnregisteredRedirectsWithoutRedirecting)
{
    Running r;
    const std::string evil = "https://evil.example/steal";
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {AuthorisePath("someone-else", r.sandbox().RedirectUrl()), "invalid_client"},
        {AuthorisePath(qbo::kDefaultClientId, evil), "invalid_request"},
        {AuthorisePath(qbo::kDefaultClientId, r.sandbox().RedirectUrl() + "x"), "invalid_request"},
    };
    for (const auto& c : cases) {
        const Answer a = r.Get(c.path);
        EXPECT_EQ(a.status, 400) << c.error;
        EXPECT_TRUE(a.Header("Location").empty());
        EXPECT_NE(a.body.find(c.error), std::string::npos);
    }
}

// With a known client and the registered redirect, a bad response_type or scope is reported on the
// redirect as an `error` parameter, with state echoed and no code.
TEST(SandboxAuthorisation, BadScopeAndResponseTypeComeBackAsErrorsOnTheRedirect)
{
    Running r;
    const std::string redirect = UrlEncode(r.sandbox().RedirectUrl());
    struct Case {
        std::string query;
        std::string error;
    } cases[] = {
        {"response_type=token&scope=com.intuit.quickbooks.accounting", "unsupported_response_type"},
        {"response_type=code&scope=com.intuit.quickbooks.unknown", "invalid_scope"},
        {"response_type=code&scope=openid", "invalid_scope"},
    };
    for (const auto& c : cases) {
        const Answer a = r.Get("/connect/oauth2?client_id=tallykeep-sandbox-client&" + c.query +
                               "&redirect_uri=" + redirect + "&state=s%201");
        ASSERT_EQ(a.status, 302) << c.error;
        EXPECT_EQ(UrlParam(a.Header("Location"), "error"), c.error);
        EXPECT_EQ(UrlParam(a.Header("Location"), "state"), "s 1");
        EXPECT_TRUE(UrlParam(a.Header("Location"), "code").empty());
    }
}

// With autoApprove off, the authorisation request shows a consent page instead of redirecting.
TEST(SandboxAuthorisation, ConsentPageAsksFirstAndItsButtonsDecide)
{
    qbo::SandboxOptions options;
    options.autoApprove = false;
    options.companyName = "Zoë's <Garden> & \"Co\"";
    Running r(options);
    const std::string path = AuthorisePath(qbo::kDefaultClientId, r.sandbox().RedirectUrl());
    const Answer page = r.Get(path);
    ASSERT_EQ(page.status, 200);
    // The company name is HTML-escaped on the page: the apostrophe, angle brackets, ampersand and
    // double quotes each become entities.
    EXPECT_NE(page.body.find("Zoë&#39;s &lt;Garden&gt; &amp; &quot;Co&quot;"), std::string::npos);
    EXPECT_NE(page.body.find("value=\"allow\""), std::string::npos);
    EXPECT_NE(page.body.find(">Allow</button>"), std::string::npos);

    const std::string form =
        "client_id=tallykeep-sandbox-client&response_type=code&scope=com.intuit.quickbooks."
        "accounting&state=TEST&redirect_uri=" +
        UrlEncode(r.sandbox().RedirectUrl());
    // Posting the page's form with `decision=allow` issues a code; `decision=deny` redirects with
    // access_denied.
    const Answer allowed = r.PostForm("/connect/oauth2", form + "&decision=allow");
    ASSERT_EQ(allowed.status, 302);
    EXPECT_FALSE(UrlParam(allowed.Header("Location"), "code").empty());
    const Answer denied = r.PostForm("/connect/oauth2", form + "&decision=deny");
    ASSERT_EQ(denied.status, 302);
    EXPECT_EQ(UrlParam(denied.Header("Location"), "error"), "access_denied");

    // The query flag for tests skips the page.
    EXPECT_EQ(r.Get(path + "&sandbox_auto_approve=1").status, 302);
}

// The token answer is JSON with a 3600-second access lifetime. The refresh lifetime of 8726400
// seconds is 101 days (101 × 86400). The issued access token must work straight away.
TEST(SandboxTokens, CodeExchangeAnswersAsIntuitAndCodesWorkOnce)
{
    Running r;
    const std::string code = Authorise(r);
    const Answer a = Exchange(r, code, r.sandbox().RedirectUrl());
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.Header("Content-Type").find("application/json"), std::string::npos);
    const json t = json::parse(a.body);
    EXPECT_EQ(t["token_type"], "bearer");
    EXPECT_EQ(t["expires_in"], 3600);
    EXPECT_EQ(t["x_refresh_token_expires_in"], 8726400);
    ASSERT_TRUE(t["access_token"].is_string());
    ASSERT_TRUE(t["refresh_token"].is_string());
    EXPECT_EQ(CompanyInfoStatus(r, t["access_token"]), 200);

    // Codes are single use: a second exchange of the same code is refused with the invalid_grant
    // body.
    const Answer again = Exchange(r, code, r.sandbox().RedirectUrl());
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, kInvalidGrant);
}

// Each case posts a raw body with its own credentials and compares the exact status and body.
// Wrong or missing client credentials give 401 invalid_client. A mismatched redirect, an unknown
// code or an unknown refresh token gives 400 invalid_grant. An unsupported grant type gives
// unsupported_grant_type.
TEST(SandboxTokens, RefusalsCarryIntuitsStatusAndBody)
{
    Running r;
    const std::string code = Authorise(r);
    struct Case {
        const char* what;
        std::string body;
        std::string basic;
        int status;
        std::string answer;
    } cases[] = {
        {"wrong secret", "grant_type=authorization_code&code=" + code,
         Running::Basic(qbo::kDefaultClientId, "nope"), 401, R"({"error":"invalid_client"})"},
        {"no credentials", "grant_type=authorization_code&code=" + code, "", 401,
         R"({"error":"invalid_client"})"},
        {"other redirect", "grant_type=authorization_code&code=" + code + "&redirect_uri=http%3A%2F%2Fx%2F",
         Running::Basic(), 400, kInvalidGrant},
        {"unknown code",
         "grant_type=authorization_code&code=nothing&redirect_uri=" + UrlEncode(r.sandbox().RedirectUrl()),
         Running::Basic(), 400, kInvalidGrant},
        {"unknown refresh token", "grant_type=refresh_token&refresh_token=AB11nothing", Running::Basic(), 400,
         kInvalidGrant},
        {"unknown grant", "grant_type=password", Running::Basic(), 400,
         R"({"error":"unsupported_grant_type"})"},
    };
    for (const auto& c : cases) {
        httplib::Headers headers;
        // An empty `basic` means no Authorization header is sent at all.
        if (!c.basic.empty()) {
            headers.emplace("Authorization", c.basic);
        }
        const Answer a = r.PostForm("/oauth2/v1/tokens/bearer", c.body, headers);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.body, c.answer) << c.what;
    }
    // None of the refusals used the code up.
    EXPECT_EQ(Exchange(r, code, r.sandbox().RedirectUrl()).status, 200);
}

// A refresh returns a new access token and a new refresh token. With default options, the replaced
// refresh token is refused immediately.
TEST(SandboxTokens, RefreshRotatesTheRefreshToken)
{
    Running r;
    const qbo::TokenSet first = r.sandbox().IssueTokensFor();
    const Answer a = Refresh(r, first.refreshToken);
    ASSERT_EQ(a.status, 200);
    const json t = json::parse(a.body);
    const std::string newRefresh = t["refresh_token"], newAccess = t["access_token"];
    EXPECT_NE(newRefresh, first.refreshToken);
    EXPECT_NE(newAccess, first.accessToken);
    EXPECT_EQ(t["expires_in"], 3600);

    // The replaced refresh token is dead; the new one works; the old access token lives on.
    const Answer old = Refresh(r, first.refreshToken);
    EXPECT_EQ(old.status, 400);
    EXPECT_EQ(old.body, kInvalidGrant);
    EXPECT_EQ(CompanyInfoStatus(r, newAccess), 200);
    EXPECT_EQ(CompanyInfoStatus(r, first.accessToken), 200);
    EXPECT_EQ(Refresh(r, newRefresh).status, 200);
}

// With a 24-hour grace, the replaced refresh token stays valid right after rotation and is invalid
// once the clock has moved 25 hours.
TEST(SandboxTokens, ReplacedRefreshTokenLastsForTheGraceTime)
{
    qbo::SandboxOptions options;
    options.refreshTokenGrace = std::chrono::hours(24);
    Running r(options);
    const qbo::TokenSet first = r.sandbox().IssueTokensFor();
    ASSERT_EQ(Refresh(r, first.refreshToken).status, 200);
    EXPECT_TRUE(r.sandbox().IsRefreshTokenValid(first.refreshToken));
    r.sandbox().AdvanceClock(std::chrono::hours(25));
    EXPECT_FALSE(r.sandbox().IsRefreshTokenValid(first.refreshToken));
}

// Access tokens live 3600 seconds: they still work at 3599 seconds and get 401 at 3601 seconds.
// The exact 3600-second boundary is not checked.
TEST(SandboxTokens, AccessTokensExpireAfterTheirLifetime)
{
    Running r;
    const qbo::TokenSet t = r.sandbox().IssueTokensFor();
    EXPECT_EQ(CompanyInfoStatus(r, t.accessToken), 200);
    r.sandbox().AdvanceClock(std::chrono::seconds(3599));
    EXPECT_EQ(CompanyInfoStatus(r, t.accessToken), 200);
    r.sandbox().AdvanceClock(std::chrono::seconds(2));
    EXPECT_EQ(CompanyInfoStatus(r, t.accessToken), 401);
    // The refresh token outlives it and brings a working access token.
    const Answer a = Refresh(r, t.refreshToken);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(CompanyInfoStatus(r, json::parse(a.body)["access_token"]), 200);
}

// ExpireAccessTokens leaves refresh tokens valid; ExpireRefreshTokens then makes a refresh fail
// with invalid_grant.
TEST(SandboxTokens, ExpiryHelpersEndTokensAtOnce)
{
    Running r;
    const qbo::TokenSet t = r.sandbox().IssueTokensFor();
    r.sandbox().ExpireAccessTokens();
    EXPECT_EQ(CompanyInfoStatus(r, t.accessToken), 401);
    EXPECT_TRUE(r.sandbox().IsRefreshTokenValid(t.refreshToken));
    r.sandbox().ExpireRefreshTokens();
    EXPECT_EQ(Refresh(r, t.refreshToken).body, kInvalidGrant);
}

// With a 100-day refresh lifetime, advancing the clock 100 days and one hour makes a refresh fail
// with 400.
TEST(SandboxTokens, RefreshTokensExpireAfterTheirLifetime)
{
    qbo::SandboxOptions options;
    options.refreshTokenLifetime = std::chrono::hours(100 * 24);
    Running r(options);
    const qbo::TokenSet t = r.sandbox().IssueTokensFor();
    r.sandbox().AdvanceClock(std::chrono::hours(100 * 24 + 1));
    EXPECT_EQ(Refresh(r, t.refreshToken).status, 400);
}

// Issued lists every code, access token and refresh token in the order they were issued. Used
// codes, rotated refresh tokens and secrets ended by RevokeAll all stay on the list.
TEST(SandboxTokens, EverySecretIssuedIsListedEvenAfterItIsUsedUpOrRevoked)
{
    Running r;
    const std::string code = Authorise(r);
    const Answer exchanged = Exchange(r, code, r.sandbox().RedirectUrl());
    ASSERT_EQ(exchanged.status, 200);
    const json first = json::parse(exchanged.body);
    const Answer refreshed = Refresh(r, first["refresh_token"]);
    ASSERT_EQ(refreshed.status, 200);
    const json second = json::parse(refreshed.body);
    const std::string spareCode = r.sandbox().IssueAuthorizationCode();
    const qbo::TokenSet direct = r.sandbox().IssueTokensFor();
    r.sandbox().RevokeAll();

    const qbo::IssuedSecrets issued = r.sandbox().Issued();
    EXPECT_EQ(issued.codes, (std::vector<std::string>{code, spareCode}));
    EXPECT_EQ(issued.accessTokens,
              (std::vector<std::string>{first["access_token"], second["access_token"], direct.accessToken}));
    EXPECT_EQ(issued.refreshTokens, (std::vector<std::string>{first["refresh_token"], second["refresh_token"],
                                                              direct.refreshToken}));
}

// Every case issues a fresh token set, so one revocation does not affect the next. Revoking either
// the refresh token or the access token ends both, and both form and JSON bodies are accepted.
TEST(SandboxRevocation, FormAndJsonBodiesRevokeTheWholeAuthorisation)
{
    Running r;
    struct Case {
        const char* what;
        bool json;
        bool revokeRefresh;
    } cases[] = {{"form, refresh token", false, true},
                 {"json, refresh token", true, true},
                 {"form, access token", false, false}};
    for (const auto& c : cases) {
        const qbo::TokenSet t = r.sandbox().IssueTokensFor();
        const std::string token = c.revokeRefresh ? t.refreshToken : t.accessToken;
        const httplib::Headers headers{{"Authorization", Running::Basic()}, {"Accept", "application/json"}};
        const Answer a = c.json ? r.Post("/v2/oauth2/tokens/revoke", json{{"token", token}}.dump(),
                                         "application/json", headers)
                                : r.PostForm("/v2/oauth2/tokens/revoke", "token=" + token, headers);
        EXPECT_EQ(a.status, 200) << c.what;
        EXPECT_EQ(CompanyInfoStatus(r, t.accessToken), 401) << c.what;
        EXPECT_EQ(Refresh(r, t.refreshToken).status, 400) << c.what;
    }
}

// Revocation with the wrong client gives 401 invalid_client; an unknown token or an empty body
// gives 400. None of these refused calls ends the real token, which only RevokeAll does.
TEST(SandboxRevocation, RefusesWrongClientsAndUnknownTokens)
{
    Running r;
    const qbo::TokenSet t = r.sandbox().IssueTokensFor();
    const Answer wrongClient = r.PostForm("/v2/oauth2/tokens/revoke", "token=" + t.refreshToken,
                                          {{"Authorization", Running::Basic("x", "y")}});
    EXPECT_EQ(wrongClient.status, 401);
    EXPECT_EQ(wrongClient.body, R"({"error":"invalid_client"})");
    EXPECT_EQ(
        r.PostForm("/v2/oauth2/tokens/revoke", "token=AB11unknown", {{"Authorization", Running::Basic()}})
            .status,
        400);
    EXPECT_EQ(r.PostForm("/v2/oauth2/tokens/revoke", "", {{"Authorization", Running::Basic()}}).status, 400);
    EXPECT_TRUE(r.sandbox().IsRefreshTokenValid(t.refreshToken));
    r.sandbox().RevokeAll();
    EXPECT_FALSE(r.sandbox().IsRefreshTokenValid(t.refreshToken));
    EXPECT_FALSE(r.sandbox().IsAccessTokenValid(t.accessToken));
}
