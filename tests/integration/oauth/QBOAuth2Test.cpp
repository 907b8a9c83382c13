// The OAuth client against the in-process sandbox on 127.0.0.1.

#include <algorithm>
#include <functional>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "Common/Secret.h"
#include "LocalHttpServer.h"
#include "QBCommon/QBOAuth2.h"
#include "QboSandbox.h"
#include "support/ScriptedPrompts.h"
#include "support/TestHome.h"
#include "unit/common/LogCapture.h"

using tk::test::FileExists;
using tk::test::FileMode;
using tk::test::ReadFileBytes;

namespace {

// Reads the whole log file from the path ComLog reports. SetUp, and several loops, call RestartLog
// first, so the checks below look only at lines written since then.
std::string LogFileText()
{
    return ReadFileBytes(ComLog().GetFullPath().ToStdString());
}

/// The log line of `message` as ComLog writes it (line breaks as backslash-n), without the stamp.
std::string LoggedAs(const std::string& message)
{
    // Builds the expected tail of a log line: each line break becomes a backslash and an n, and
    // each quote is doubled. For example, "Refresh Tokens Error.\nHTTP Response: 400" turns into
    // ,"Refresh Tokens Error.\nHTTP Response: 400" followed by CR LF, with a literal backslash-n
    // in the middle.
    std::string quoted;
    for (char c : message) {
        if (c == '\n')
            quoted += "\\n";
        else if (c == '"')
            quoted += "\"\"";
        else
            quoted += c;
    }
    // The leading comma and the closing quote before CR LF make the text match only a whole
    // message. So LoggedAs("Refresh Tokens.") cannot match inside the line for "Refresh Tokens
    // Error.", and the time stamp before the comma is never compared.
    return ",\"" + quoted + "\"\r\n";
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every test gets its own sandbox, a restarted log, and no response or trace file left from an
// earlier test.
class QBOAuth2Test : public ::testing::Test {
protected:
    // The proxy variables are process-wide, so clearing them once per suite is enough for every
    // client that connects to 127.0.0.1.
    static void SetUpTestSuite() { tk::test::BypassProxies(); }

    void SetUp() override
    {
        qbo::SandboxOptions options;
        options.size = qbo::CompanySize::Tiny;
        sandbox = std::make_unique<qbo::Sandbox>(options);
        // Start yields the port; a fatal failure here stops SetUp, and the test body is not run.
        ASSERT_GT(sandbox->Start(), 0);
        // Removing the two files lets later FileExists, content and mode checks see only what this
        // test produced; unlink on a missing file just fails quietly.
        ComLog().RestartLog();
        ::unlink(ResponseFile().c_str());
        ::unlink(TraceFile().c_str());
    }

    void TearDown() override
    {
        // The client is released before the sandbox it was set up against.
        oauth.reset();
        sandbox.reset();
    }

    QBOAuth2::Options Options() const
    {
        QBOAuth2::Options o;
        o.discoveryUrl = sandbox->DiscoveryUrl();
        o.apiBaseUrl = sandbox->ApiBaseUrl();
        // Options is const while the client takes a non-const pointer, so the pointer is cast; the
        // prompts member outlives every client that the fixture builds.
        o.prompts = const_cast<tk::test::ScriptedPrompts*>(&prompts);
        return o;
    }

    void NewAuthorisation(const std::string& secret = qbo::kDefaultClientSecret)
    {
        // A client with discovery done but no tokens; the secret parameter lets a test present a
        // wrong client secret.
        oauth = std::make_unique<QBOAuth2>(Options(), qbo::kDefaultClientId, secret);
    }

    void StoredTokens(const qbo::TokenSet& tokens, const wxDateTime& refreshExpiry)
    {
        // A client as if tokens had been stored earlier; only the refresh token's expiry is given,
        // so the client has to refresh before it can use the access token.
        oauth = std::make_unique<QBOAuth2>(Options(), qbo::kDefaultClientId, qbo::kDefaultClientSecret,
                                           tokens.refreshToken, tokens.accessToken, refreshExpiry);
    }

    // The client writes answers and its transfer trace to these two files; tests read them and
    // check their modes.
    static std::string ResponseFile() { return (tk::UserDataDir() + "/response.txt").ToStdString(); }
    static std::string TraceFile() { return (tk::UserDataDir() + "/curlog.txt").ToStdString(); }
    // With a realm of "123" this gives "123/companyinfo/123"; the client puts "/v3/company/" in
    // front of it, as the journal check in StoredTokensRefreshBeforeTheFirstRequestOnly shows.
    std::string CompanyInfoPath() const { return sandbox->RealmId() + "/companyinfo/" + sandbox->RealmId(); }

    /// Follows the authorisation URL as the browser would and returns the code of the redirect.
    std::string AuthorisationCode(const std::string& authUrl)
    {
        const std::string base = sandbox->BaseUrl();
        // Only URLs under the sandbox base are followed; anything else yields an empty code, which
        // the callers' empty-code assertions turn into a failure.
        if (authUrl.compare(0, base.size(), base) != 0)
            return std::string();
        httplib::Client browser("127.0.0.1", sandbox->Port());
        // httplib's Client wants the path and query alone, so the base is cut off.
        auto res = browser.Get(authUrl.substr(base.size()).c_str());
        // A missing response or any status outside 3xx means no redirect, hence no code.
        if (!res || res->status / 100 != 3)
            return std::string();
        const std::string location = res->get_header_value("Location");
        const size_t at = location.find("code=");
        if (at == std::string::npos)
            return std::string();
        // The value runs from just after "code=" to the next '&' or to the end. For
        // "...?code=ab%2Bc&state=TEST" this is "ab%2Bc", which decode_url turns into "ab+c"; its
        // true argument makes a literal '+' decode as a space.
        const size_t end = location.find('&', at);
        return httplib::detail::decode_url(
            location.substr(at + 5, end == std::string::npos ? end : end - at - 5), true);
    }

    // Gives refresh expiries that lie a number of days ahead of now.
    static wxDateTime InDays(int days) { return wxDateTime::Now() + wxDateSpan::Days(days); }

    std::unique_ptr<qbo::Sandbox> sandbox;
    tk::test::ScriptedPrompts prompts;
    std::unique_ptr<QBOAuth2> oauth;
};

TEST_F(QBOAuth2Test, NewAuthorisationReadsDiscoveryAndHoldsNoTokens)
{
    NewAuthorisation();
    const QBOAuth2::DiscoveryInfo& d = oauth->getDiscoveryInfo();
    // The client takes all three endpoints from the discovery document the sandbox serves.
    EXPECT_EQ(d.tokenEndpoint, sandbox->BaseUrl() + "/oauth2/v1/tokens/bearer");
    EXPECT_EQ(d.revocationEndpoint, sandbox->BaseUrl() + "/v2/oauth2/tokens/revoke");
    EXPECT_EQ(d.authorizationEndpoint, sandbox->BaseUrl() + "/connect/oauth2");
    EXPECT_FALSE(d.issuer.empty());
    EXPECT_FALSE(d.jwksUri.empty());

    EXPECT_TRUE(oauth->getAccessToken().empty());
    EXPECT_TRUE(oauth->getRefreshToken().empty());
    // A client without tokens reports both expiries as about one year in the past; 5 s of slack
    // covers the time since construction.
    const wxDateTime aYearAgo = wxDateTime::Now() - wxDateSpan::Year();
    EXPECT_LE((oauth->getRefreshTokenExpiry() - aYearAgo).Abs().GetSeconds(), 5);
    EXPECT_LE((oauth->getAccessTokenExpiry() - aYearAgo).Abs().GetSeconds(), 5);

    // Each operation without tokens returns -2; the journal check below shows that none of them
    // sent a request.
    EXPECT_EQ(oauth->refreshAccessToken(), -2);
    EXPECT_EQ(oauth->revokeTokens(), -2);
    EXPECT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), -2);
    const auto journal = sandbox->Journal();
    // Construction fetched the discovery document and nothing else.
    ASSERT_EQ(journal.size(), 1u); // the discovery document only
    EXPECT_EQ(journal[0].Header("Accept"), "application/json");
    EXPECT_EQ(FileMode(tk::UserDataDir().ToStdString()), 0700);
}

TEST_F(QBOAuth2Test, AuthorisationUrlCarriesEncodedScopeAndRedirectAndPlainState)
{
    NewAuthorisation();
    const wxString redirect = sandbox->RedirectUrl();
    const std::string url = oauth->prepareAuthURL(redirect, "TEST");
    // The dots of the scope are percent-encoded as %2E, the redirect goes through URLEncode, and
    // the state is appended unchanged.
    EXPECT_EQ(url, sandbox->BaseUrl() + "/connect/oauth2?client_id=" + qbo::kDefaultClientId +
                       "&response_type=code&scope=com%2Eintuit%2Equickbooks%2Eaccounting&redirect_uri=" +
                       URLEncode(redirect, false).ToStdString() + "&state=TEST");
    // The sandbox redirecting with a code shows that it accepted every parameter of the URL.
    EXPECT_FALSE(AuthorisationCode(url).empty()) << "the sandbox refused the authorisation URL";

    tk::test::LogCapture capture;
    // An empty redirect or an empty state yields an empty URL, and each logs one error.
    EXPECT_EQ(oauth->prepareAuthURL("", "TEST"), "");
    EXPECT_EQ(oauth->prepareAuthURL(redirect, ""), "");
    EXPECT_EQ(capture.Errors(),
              (std::vector<std::string>{"PrepareURL invalid request.", "PrepareURL invalid request."}));
}

// Code exchange, API calls, refresh and revocation in a row; afterwards no credential may be
// found in the trace, the log or the response file.
TEST_F(QBOAuth2Test, WholeSequenceWorksAndLeavesNoSecretInAnyFile)
{
    // The client id and secret are checked from the start; remember() adds the tokens after each
    // exchange or refresh, so rotated-out tokens are searched for as well.
    std::set<std::string> secrets = {qbo::kDefaultClientId, qbo::kDefaultClientSecret};
    auto remember = [&] {
        secrets.insert(oauth->getAccessToken());
        secrets.insert(oauth->getRefreshToken());
    };

    NewAuthorisation();
    const wxString redirect = sandbox->RedirectUrl();
    const std::string code = AuthorisationCode(oauth->prepareAuthURL(redirect, "TEST"));
    ASSERT_FALSE(code.empty());
    secrets.insert(code);

    // Code exchange.
    const wxDateTime before = wxDateTime::Now();
    ASSERT_EQ(oauth->retrieveBearerTokens(wxString::FromUTF8(code), redirect), 0);
    remember();
    EXPECT_TRUE(sandbox->IsAccessTokenValid(oauth->getAccessToken()));
    EXPECT_TRUE(sandbox->IsRefreshTokenValid(oauth->getRefreshToken()));
    // The refresh token lasts 8726400 s (101 days × 86400) and the access token 3600 s (one hour),
    // both counted from just before the exchange, give or take 5 s.
    EXPECT_NEAR((oauth->getRefreshTokenExpiry() - before).GetSeconds().ToDouble(), 8726400, 5);
    EXPECT_NEAR((oauth->getAccessTokenExpiry() - before).GetSeconds().ToDouble(), 3600, 5);
    // The token answer was written to the response file, and it has to be deleted once it has been
    // read.
    EXPECT_FALSE(FileExists(ResponseFile())) << "a token answer stayed on disk";
    {
        const qbo::JournalEntry exchange = sandbox->Journal().back();
        EXPECT_EQ(exchange.method, "POST");
        // The code is sent as it is, while the redirect is URL-encoded, exactly as in the
        // authorisation URL.
        EXPECT_EQ(exchange.body, "grant_type=authorization_code&code=" + code +
                                     "&redirect_uri=" + URLEncode(redirect, false).ToStdString());
        EXPECT_EQ(exchange.Header("Accept"), "application/json");
        EXPECT_EQ(exchange.Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(exchange.clientId, qbo::kDefaultClientId);
        EXPECT_EQ(exchange.status, 200);
    }

    // API calls: XML without an Accept line of ours, then JSON; the second reuses the connection.
    ASSERT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), 0);
    EXPECT_EQ(oauth->getLastHttpStatus(), 200);
    EXPECT_TRUE(Contains(ReadFileBytes(ResponseFile()), "<CompanyInfo"));
    EXPECT_EQ(sandbox->Journal().back().Header("Accept"), "*/*");
    ASSERT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), "application/json"), 0);
    EXPECT_EQ(oauth->getLastHttpStatus(), 200);
    EXPECT_TRUE(Contains(ReadFileBytes(ResponseFile()), "\"CompanyInfo\""));
    EXPECT_EQ(sandbox->Journal().back().Header("Accept"), "application/json");
    // The journal shows the credential only as ****, so this checks that a bearer token was sent,
    // not its value.
    EXPECT_EQ(sandbox->Journal().back().Header("Authorization"), "Bearer ****");
    // This line in the libcurl trace shows that the second call went over the first call's
    // connection.
    EXPECT_TRUE(Contains(ReadFileBytes(TraceFile()), "Re-using existing connection"));
    EXPECT_EQ(FileMode(ResponseFile()), 0600);
    EXPECT_EQ(FileMode(TraceFile()), 0600);

    // Refresh: the rotated refresh token replaces the old one.
    const std::string oldRefresh = oauth->getRefreshToken();
    ASSERT_EQ(oauth->refreshAccessToken(), 0);
    remember();
    EXPECT_NE(oauth->getRefreshToken(), oldRefresh);
    EXPECT_TRUE(sandbox->IsAccessTokenValid(oauth->getAccessToken()));
    EXPECT_FALSE(FileExists(ResponseFile()));
    ASSERT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), 0);
    EXPECT_EQ(oauth->getLastHttpStatus(), 200);

    // A refused request: the transfer succeeds, the status and the error body are kept.
    ASSERT_EQ(oauth->callAccountingAPI(sandbox->RealmId() + "/nosuchthing", ""), 0);
    EXPECT_EQ(oauth->getLastHttpStatus(), sandbox->Journal().back().status);
    EXPECT_GE(oauth->getLastHttpStatus(), 400);
    EXPECT_TRUE(Contains(ReadFileBytes(ResponseFile()), "Fault"));

    // Revocation.
    const std::string revoked = oauth->getRefreshToken();
    // Revocation posts the current refresh token and then clears both tokens, so the API call
    // falls back to -2 as on a client without tokens.
    ASSERT_EQ(oauth->revokeTokens(), 0);
    EXPECT_EQ(sandbox->Journal().back().body, "token=" + revoked);
    EXPECT_FALSE(sandbox->IsRefreshTokenValid(revoked));
    EXPECT_TRUE(oauth->getAccessToken().empty());
    EXPECT_TRUE(oauth->getRefreshToken().empty());
    EXPECT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), -2);

    // A refused refresh copies the trace into the log.
    qbo::TokenSet stale;
    stale.accessToken = "stale-access-token-value";
    stale.refreshToken = revoked;
    // A fresh client holding the revoked refresh token and a 30-day expiry gets its refresh
    // refused (-1). That failure path copies the trace into the log, which the file checks below
    // need.
    StoredTokens(stale, InDays(30));
    EXPECT_EQ(oauth->refreshAccessToken(), -1);

    const std::string trace = ReadFileBytes(TraceFile());
    const std::string log = LogFileText();
    const std::string response = ReadFileBytes(ResponseFile());
    // In the trace the Basic credential is masked; in the log, the copied trace lines start with
    // an extra '*'.
    EXPECT_TRUE(Contains(trace, "> Authorization: Basic ****")) << "the trace was not written";
    EXPECT_TRUE(Contains(log, "*> Authorization: Basic ****")) << "the trace was not copied into the log";
    for (const std::string& secret : secrets) {
        // An empty value would be found in any text, and a very short one could match by chance,
        // so each credential has to be at least 8 characters long.
        ASSERT_GE(secret.size(), 8u);
        EXPECT_FALSE(Contains(trace, secret)) << "a credential is in the trace file";
        EXPECT_FALSE(Contains(log, secret)) << "a credential is in the log file";
        EXPECT_FALSE(Contains(response, secret)) << "a credential is in the response file";
    }
}

TEST_F(QBOAuth2Test, StoredTokensRefreshBeforeTheFirstRequestOnly)
{
    StoredTokens(sandbox->IssueTokensFor(), InDays(90));
    // Clearing the journal after issuing the tokens leaves only the client's own requests in it.
    sandbox->ClearJournal();
    ASSERT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), 0);
    ASSERT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), 0);
    const auto journal = sandbox->Journal();
    // One refresh and then two API calls: the refresh happens before the first call only.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_TRUE(Contains(journal[0].body, "grant_type=refresh_token&refresh_token="));
    EXPECT_EQ(journal[1].path, "/v3/company/" + CompanyInfoPath());
    EXPECT_EQ(journal[1].status, 200);
    // The same serial shows that both calls used the one access token the refresh gave.
    EXPECT_EQ(journal[2].tokenSerial, journal[1].tokenSerial);
    EXPECT_TRUE(Contains(LogFileText(), LoggedAs("Refresh Tokens.")));
}

// Besides the copy every log line sends to the debug log, refreshing and revoking announce
// themselves there once more.
TEST_F(QBOAuth2Test, RefreshAndRevokeAreAnnouncedTwiceInTheDebugLog)
{
    struct Case {
        const char* text;
        std::function<int()> run;
    };
    const Case cases[] = {
        {"Refresh Tokens.", [this] { return oauth->refreshAccessToken(); }},
        {"Revoke Tokens.", [this] { return oauth->revokeTokens(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case gets a new client with valid stored tokens, so refresh and revoke both succeed
        // with 0.
        StoredTokens(sandbox->IssueTokensFor(), InDays(90));
        tk::test::LogCapture capture;
        EXPECT_EQ(c.run(), 0);
        const auto debugs = capture.Debugs();
        // Each announcement appears twice among the debug lines, as the comment above the test
        // says.
        EXPECT_EQ(std::count(debugs.begin(), debugs.end(), std::string(c.text)), 2);
    }
}

TEST_F(QBOAuth2Test, ExpiredRefreshTokenIsNotSentAndNotLogged)
{
    // The refresh token expired one second ago.
    StoredTokens(sandbox->IssueTokensFor(), wxDateTime::Now() - wxTimeSpan::Seconds(1));
    sandbox->ClearJournal();
    // Neither refresh nor API call sends anything (the journal stays empty), both return -1,
    // nothing is logged, and the token is still held.
    EXPECT_EQ(oauth->refreshAccessToken(), -1);
    EXPECT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), -1);
    EXPECT_TRUE(sandbox->Journal().empty());
    EXPECT_EQ(LogFileText(), "");
    EXPECT_FALSE(oauth->getRefreshToken().empty()) << "an expired token is kept, not discarded";
}

TEST_F(QBOAuth2Test, RefusedRefreshDiscardsTheTokensQuietly)
{
    const qbo::TokenSet tokens = sandbox->IssueTokensFor();
    StoredTokens(tokens, InDays(90));
    // Every issued token becomes invalid at the sandbox, so the refresh is refused with status
    // 400.
    sandbox->RevokeAll();
    tk::test::LogCapture capture;
    EXPECT_EQ(oauth->refreshAccessToken(), -1);
    EXPECT_TRUE(oauth->getAccessToken().empty());
    EXPECT_TRUE(oauth->getRefreshToken().empty());
    // After a refused refresh, the expiry goes back to roughly a year ago, like a client without
    // tokens.
    EXPECT_LT(oauth->getRefreshTokenExpiry(), wxDateTime::Now() - wxDateSpan::Days(360));
    EXPECT_TRUE(capture.Errors().empty()) << "a refused refresh is recorded, not shown";
    const std::string log = LogFileText();
    EXPECT_TRUE(Contains(log, LoggedAs("Refresh Tokens Error.\nHTTP Response: 400")));
    // The failure log names the trace file whose content it copies into the log.
    EXPECT_TRUE(Contains(log, LoggedAs("Log From File : " + TraceFile())));
    sandbox->ClearJournal();
    // With its tokens discarded, the client no longer tries the network and returns -2.
    EXPECT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), -2);
    EXPECT_TRUE(sandbox->Journal().empty());
}

TEST_F(QBOAuth2Test, RefreshThatFailsInTransferKeepsTheTokens)
{
    const qbo::TokenSet tokens = sandbox->IssueTokensFor();
    StoredTokens(tokens, InDays(90));
    // With the sandbox stopped, the refresh fails in libcurl before any HTTP status exists.
    sandbox->Stop();
    EXPECT_EQ(oauth->refreshAccessToken(), CURLE_COULDNT_CONNECT);
    // A failed transfer keeps the tokens, unlike the refused refresh in the test before.
    EXPECT_EQ(oauth->getAccessToken(), tokens.accessToken);
    EXPECT_EQ(oauth->getRefreshToken(), tokens.refreshToken);
    const std::string log = LogFileText();
    EXPECT_TRUE(Contains(log, LoggedAs("Refresh Tokens Error.")));
    // No status was received, so no "HTTP Response" text is logged.
    EXPECT_FALSE(Contains(log, "HTTP Response"));
    // The API call still tries the network with the stored tokens and reports the same libcurl
    // code.
    EXPECT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), CURLE_COULDNT_CONNECT);
}

TEST_F(QBOAuth2Test, CodeExchangeFailuresAreReported)
{
    struct Case {
        const char* what;
        std::string secret;
        bool validCode;
        int expected;
        std::string errorText;
    };
    const Case cases[] = {
        {"unknown code", qbo::kDefaultClientSecret, false, -1,
         "Retrieve Bearer Tokens Error.\nHTTP Response: 400"},
        {"wrong client secret", "not-the-secret", true, -1,
         "Retrieve Bearer Tokens Error.\nHTTP Response: 401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restarting the log per case keeps the previous case's lines out of the log checks.
        ComLog().RestartLog();
        NewAuthorisation(c.secret);
        // In the second case the code is genuine, so only the wrong secret can cause the 401.
        const std::string code = c.validCode ? sandbox->IssueAuthorizationCode() : "not-a-code-at-all";
        tk::test::LogCapture capture;
        EXPECT_EQ(oauth->retrieveBearerTokens(wxString::FromUTF8(code), sandbox->RedirectUrl()), c.expected);
        EXPECT_EQ(capture.Errors(), std::vector<std::string>{c.errorText});
        EXPECT_TRUE(oauth->getAccessToken().empty());
        const std::string log = LogFileText();
        EXPECT_TRUE(Contains(log, LoggedAs("Retrieve Bearer Tokens.")));
        EXPECT_TRUE(Contains(log, LoggedAs(c.errorText)));
        EXPECT_TRUE(Contains(log, "*> POST /oauth2/v1/tokens/bearer"));
        // The failed exchange is logged with its request line, but neither the code nor the secret
        // shows in the log.
        EXPECT_FALSE(Contains(log, code));
        EXPECT_FALSE(Contains(log, c.secret));
    }
}

TEST_F(QBOAuth2Test, UnreadableTokenAnswerFailsAndIsRemoved)
{
    NewAuthorisation();
    qbo::Fault fault;
    fault.kind = qbo::FaultKind::MalformedBody;
    fault.scope = qbo::FaultScope::Token;
    // The token endpoint answers with a body that is not valid JSON.
    sandbox->InjectFault(fault);
    tk::test::LogCapture capture;
    const wxDateTime before = wxDateTime::Now();
    // An unreadable token answer returns -2, which is different from the -1 of a refused exchange.
    EXPECT_EQ(oauth->retrieveBearerTokens(wxString::FromUTF8(sandbox->IssueAuthorizationCode()),
                                          sandbox->RedirectUrl()),
              -2);
    const auto errors = capture.Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "TokenResponse: Invalid JSON format.");
    // The bad answer is deleted from disk like a good one.
    EXPECT_FALSE(FileExists(ResponseFile()));
    // Both expiries end up within 5 s of the call, not one hour or 101 days ahead.
    EXPECT_LE((oauth->getAccessTokenExpiry() - before).Abs().GetSeconds(), 5);
    EXPECT_LE((oauth->getRefreshTokenExpiry() - before).Abs().GetSeconds(), 5);
}

TEST_F(QBOAuth2Test, RevocationFailureKeepsTheTokens)
{
    const qbo::TokenSet tokens = sandbox->IssueTokensFor();
    StoredTokens(tokens, InDays(90));
    qbo::Fault fault;
    fault.kind = qbo::FaultKind::HtmlErrorPage;
    fault.scope = qbo::FaultScope::Revoke;
    // The revoke endpoint answers 503 with an HTML page.
    fault.httpStatus = 503;
    sandbox->InjectFault(fault);
    tk::test::LogCapture capture;
    // A failed revocation returns -1, shows one error, and keeps both tokens.
    EXPECT_EQ(oauth->revokeTokens(), -1);
    EXPECT_EQ(capture.Errors(), std::vector<std::string>{"Revoke Tokens Error.\nHTTP Response: 503"});
    EXPECT_EQ(oauth->getRefreshToken(), tokens.refreshToken);
    EXPECT_EQ(oauth->getAccessToken(), tokens.accessToken);
    EXPECT_TRUE(Contains(LogFileText(), LoggedAs("Revoke Tokens.")));
}

TEST_F(QBOAuth2Test, DiscoveryFailuresLeaveTheEndpointsEmpty)
{
    struct Case {
        const char* what;
        std::string url;
        std::string error;
        bool status;
        bool trace;
    };
    // One discovery URL gives 404, and the other serves a text file that is not JSON.
    const std::string missing = sandbox->BaseUrl() + "/.well-known/nothing-here";
    const std::string notJson = sandbox->BaseUrl() + "/soft/versions.txt";
    const Case cases[] = {
        {"status 404", missing, "Discovery File Network Error: HTTP Response: 404\n" + missing, true, false},
        {"not JSON", notJson, "DiscoveryInfo: Invalid JSON format.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComLog().RestartLog();
        // Each case uses its own prompts, so statuses() lists only what this client showed.
        tk::test::ScriptedPrompts localPrompts;
        tk::test::LogCapture capture;
        QBOAuth2::Options o = Options();
        o.discoveryUrl = c.url;
        o.prompts = &localPrompts;
        // The client fetches discovery during construction, so its failures appear before any
        // call.
        QBOAuth2 client(o, qbo::kDefaultClientId, qbo::kDefaultClientSecret);
        EXPECT_TRUE(client.getDiscoveryInfo().tokenEndpoint.empty());
        EXPECT_TRUE(client.getDiscoveryInfo().authorizationEndpoint.empty());
        const auto errors = capture.Errors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), c.error);
        EXPECT_TRUE(Contains(LogFileText(), LoggedAs(c.error)));
        // "Network Error!" is shown for the 404 but not for the parse failure.
        EXPECT_EQ(localPrompts.statuses(),
                  c.status ? std::vector<wxString>{"Network Error!"} : std::vector<wxString>{});
    }

    // Connection refused: libcurl's text, and the trace copied into the log.
    const std::string discovery = sandbox->DiscoveryUrl();
    // With the sandbox stopped, the connection is refused. The error carries libcurl's text for
    // that code, followed on a new line by the URL, and the trace is copied into the log.
    sandbox->Stop();
    ComLog().RestartLog();
    tk::test::LogCapture capture;
    NewAuthorisation();
    EXPECT_EQ(capture.Errors(),
              std::vector<std::string>{
                  "Discovery File Network Error: " + std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) +
                  "\n" + discovery});
    EXPECT_EQ(prompts.statuses(), std::vector<wxString>{"Network Error!"});
    EXPECT_TRUE(Contains(LogFileText(), LoggedAs("Log From File : " + TraceFile())));
    // Without discovery or tokens, the refresh returns -2.
    EXPECT_EQ(oauth->refreshAccessToken(), -2);
}

TEST_F(QBOAuth2Test, StalledApiAnswerEndsInTimeout)
{
    QBOAuth2::Options o = Options();
    // The low-speed limit of one second ends a transfer that stalls for longer than that.
    o.limits.lowSpeedSeconds = 1;
    const qbo::TokenSet tokens = sandbox->IssueTokensFor();
    oauth = std::make_unique<QBOAuth2>(o, qbo::kDefaultClientId, qbo::kDefaultClientSecret,
                                       tokens.refreshToken, tokens.accessToken, InDays(90));
    // The refresh happens before the fault is injected, so the stall hits the API call and not the
    // token request.
    ASSERT_EQ(oauth->refreshAccessToken(), 0);
    qbo::Fault fault;
    fault.kind = qbo::FaultKind::Stall;
    fault.scope = qbo::FaultScope::Api;
    // A 10 s stall is far longer than the 1 s limit, so libcurl gives up with
    // CURLE_OPERATION_TIMEDOUT.
    fault.delay = std::chrono::milliseconds(10000);
    sandbox->InjectFault(fault);
    ComLog().RestartLog();
    EXPECT_EQ(oauth->callAccountingAPI(CompanyInfoPath(), ""), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(oauth->getLastHttpStatus(), 200); // the headers had arrived
    EXPECT_TRUE(Contains(LogFileText(), LoggedAs("Log From File : " + TraceFile())));
}

} // namespace
