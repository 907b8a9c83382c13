// Connecting, reconnecting and de-authorising against the sandbox: status texts, questions, log
// lines, the access file and the requests the sandbox saw.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/utils.h>

#include "SandboxFixture.h"

namespace tk::test {
namespace {

using Kind = ScriptedPrompts::Kind;

// Both the authorisation-code exchange and the refresh POST to this path; the tests tell them
// apart by the grant_type prefix of the body.
const char* const kTokenPath = "/oauth2/v1/tokens/bearer";

// Converts to UTF-8 so whole sequences compare with EXPECT_EQ and print readably; empty entries
// are kept, because the expected status lists contain "" steps.
std::vector<std::string> Texts(const std::vector<wxString>& texts)
{
    std::vector<std::string> out;
    for (const auto& t : texts)
        out.push_back(t.utf8_string());
    return out;
}

// Builds a wxArrayString in the given order, for comparing with choice lists and StoredNames.
wxArrayString Names(std::initializer_list<const char*> names)
{
    wxArrayString out;
    for (const char* name : names)
        out.Add(wxString::FromUTF8(name));
    return out;
}

// Whole-line match, not substring: "Network Error" must be a complete log message.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Compared byte for byte with the notice shown, embedded line breaks included, so any wording
// change fails the test.
std::string BrowserNoticeText()
{
    return "Tallykeep is about to open your default web browser to connect with QuickBooks Online.\n\n"
           "Please note Intuit no longer supports the Internet Explorer 11 (IE11) browser for QuickBooks "
           "Authorization screens.\n\n"
           "When you log into QuickBooks in the browser, you will be asked to Authorise Tallykeep\nto access "
           "your account.\nAfter you have Authorised access, you will receive an access code to copy "
           "from\nthe "
           "browser into Tallykeep.\n\nPlease click OK to proceed.";
}

// Adds nothing; m_prompts, m_sandbox, m_qbo and m_shownCode all come from SandboxFixture.
class ConnectionTest : public SandboxFixture {};

TEST_F(ConnectionTest, FirstConnectionAuthorisesInTheBrowserAndStoresTheCompany)
{
    // No company is stored, so the only scripted answers needed are those of the new-authorisation
    // questions.
    ScriptNewAuthorisation();
    ASSERT_TRUE(Connect());

    // Order matters: each "" is a cleared status between steps, and the list must match exactly,
    // with no step added or dropped.
    EXPECT_EQ(Texts(m_prompts.statuses()),
              (std::vector<std::string>{"Choosing company...", "", "New Authorisation...", "",
                                        "Starting default browser...", "Confirming authorisation...",
                                        "Connecting...", "Connected."}));
    // No company stored yet: no company choice, straight to the browser notice and the codes.
    ASSERT_EQ(m_prompts.questions().size(), 2u);
    EXPECT_EQ(m_prompts.questions()[0].kind, Kind::BrowserNotice);
    EXPECT_EQ(m_prompts.questions()[0].message.utf8_string(), BrowserNoticeText());
    EXPECT_EQ(m_prompts.questions()[0].caption, "Initiating Browser Connection");
    EXPECT_EQ(m_prompts.questions()[1].kind, Kind::AuthorisationCodes);
    EXPECT_EQ(m_prompts.questions()[1].caption, "Enter QuickBooks Authorisation Codes");
    // Exactly one recorded wait, of 2000, is expected during the whole flow.
    EXPECT_EQ(m_prompts.waits(), std::vector<int>{2000});
    ASSERT_EQ(m_prompts.openedUrls().size(), 1u);
    const std::string url = m_prompts.openedUrls()[0].utf8_string();
    // rfind with position 0 is a starts-with test: the URL must begin with the sandbox base, the
    // authorise path and client_id.
    EXPECT_EQ(url.rfind(m_sandbox.BaseUrl() + "/connect/oauth2?client_id=", 0), 0u) << url;
    EXPECT_NE(url.find("&state=TEST"), std::string::npos) << url;

    EXPECT_TRUE(m_qbo->IsConnected());
    EXPECT_EQ(m_qbo->GetCompanyName().utf8_string(), qbo::kDefaultCompanyName);
    EXPECT_EQ(m_qbo->GetRealmId().utf8_string(), qbo::kDefaultRealmId);
    EXPECT_FALSE(m_qbo->GetCountry().empty());

    // found is false when the access file holds no record under that company name.
    const Stored stored = ReadStored(qbo::kDefaultCompanyName);
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.realmId.utf8_string(), qbo::kDefaultRealmId);
    // Checked at the sandbox, so the stored tokens must be ones it issued and has not revoked.
    EXPECT_TRUE(m_sandbox.IsRefreshTokenValid(stored.refreshToken));
    EXPECT_TRUE(m_sandbox.IsAccessTokenValid(stored.accessToken));

    const auto log = LogFileMessages();
    for (const char* line : {"Choosing company...", "New Authorisation...", "Starting default browser...",
                             "Confirming authorisation...", "Connected."})
        EXPECT_TRUE(Contains(log, line)) << line;
    EXPECT_TRUE(Contains(log, std::string("Company ID : ") + qbo::kDefaultRealmId));
    // The code shown to the user must not appear anywhere inside any log line.
    for (const auto& line : log)
        EXPECT_TRUE(line.find(m_shownCode) == std::string::npos) << "the authorisation code reached the log";

    // Code exchange, then the company information in XML (JSON not asked for).
    const auto journal = m_sandbox.Journal();
    // Locates the code exchange by its token path and its authorization_code body.
    const auto exchange = std::find_if(journal.begin(), journal.end(), [](const auto& e) {
        return e.path == kTokenPath && e.body.rfind("grant_type=authorization_code&code=", 0) == 0;
    });
    ASSERT_NE(exchange, journal.end());
    // The search starts at the exchange, so a company-information request made before it would not
    // count.
    const auto info = std::find_if(exchange, journal.end(), [](const auto& e) {
        return e.path.find("/companyinfo/") != std::string::npos;
    });
    ASSERT_NE(info, journal.end());
    EXPECT_EQ(info->path,
              std::string("/v3/company/") + qbo::kDefaultRealmId + "/companyinfo/" + qbo::kDefaultRealmId);
    // Only checks that JSON was not the type asked for.
    EXPECT_NE(info->Header("Accept"), "application/json");
}

TEST_F(ConnectionTest, ReconnectionAlwaysRefreshesAndStoresTheNewTokens)
{
    // The stored token set is kept so the refresh can be shown to have replaced it.
    const qbo::TokenSet old = StoreCompany();
    // Index 0 is the stored company; the list ends with "--NEW--".
    m_prompts.Choose(0);
    ASSERT_TRUE(Connect());

    EXPECT_EQ(Texts(m_prompts.statuses()),
              (std::vector<std::string>{"Choosing company...", "", "Connecting...", "Connected."}));
    ASSERT_EQ(m_prompts.questions().size(), 1u);
    EXPECT_EQ(m_prompts.questions()[0].kind, Kind::Choice);
    EXPECT_EQ(m_prompts.questions()[0].choices, Names({qbo::kDefaultCompanyName, "--NEW--"}));

    const auto lines = RequestLines();
    // RequestLines and Journal are used as parallel sequences: the same index selects the entry
    // whose body is checked below.
    const auto refresh = std::find(lines.begin(), lines.end(), std::string("POST ") + kTokenPath);
    ASSERT_NE(refresh, lines.end());
    EXPECT_EQ(m_sandbox.Journal()[static_cast<size_t>(refresh - lines.begin())].body.rfind(
                  "grant_type=refresh_token&refresh_token=", 0),
              0u);

    const Stored stored = ReadStored(qbo::kDefaultCompanyName);
    ASSERT_TRUE(stored.found);
    // A different stored refresh token, with the old one now refused at the sandbox, shows the
    // rotated set was saved.
    EXPECT_TRUE(stored.refreshToken != old.refreshToken) << "the refreshed token set was not stored";
    EXPECT_TRUE(m_sandbox.IsRefreshTokenValid(stored.refreshToken));
    EXPECT_FALSE(m_sandbox.IsRefreshTokenValid(old.refreshToken));
}

TEST_F(ConnectionTest, RefusedRefreshLeadsToANewAuthorisation)
{
    StoreCompany();
    // Revoking every token makes the stored refresh fail, so Connect must fall back to the browser
    // flow scripted just below.
    m_sandbox.RevokeAll();
    m_prompts.Choose(0);
    ScriptNewAuthorisation();
    ASSERT_TRUE(Connect());

    // After the failure the browser flow starts directly, without a "New Authorisation..." step.
    EXPECT_EQ(Texts(m_prompts.statuses()),
              (std::vector<std::string>{"Choosing company...", "", "Connecting...",
                                        "Authentication failed - need to re-Authorise!", "",
                                        "Starting default browser...", "Confirming authorisation...",
                                        "Connecting...", "Connected."}));
    EXPECT_TRUE(Contains(LogFileMessages(), "Authentication failed - need to re-Authorise!"));
    const Stored stored = ReadStored(qbo::kDefaultCompanyName);
    ASSERT_TRUE(stored.found);
    EXPECT_TRUE(m_sandbox.IsRefreshTokenValid(stored.refreshToken));
}

TEST_F(ConnectionTest, NetworkFailureWhileRefreshingEndsTheAttemptAndKeepsTheRecord)
{
    StoreCompany();
    // A raw byte snapshot: any rewrite at all, even of identical data with a new salt, would
    // differ.
    const std::string before = AccessFileBytes();
    qbo::Fault reset;
    reset.kind = qbo::FaultKind::ConnectionReset;
    reset.count = 0; // every attempt: libcurl retries once on a reused connection that dies
    // Only token requests fail, so the discovery step and the company choice still work.
    reset.scope = qbo::FaultScope::Token;
    m_sandbox.InjectFault(reset);
    m_prompts.Choose(0);

    EXPECT_FALSE(Connect());
    EXPECT_EQ(Texts(m_prompts.statuses()),
              (std::vector<std::string>{"Choosing company...", "", "Connecting...",
                                        "Connect Failed - Try Again Later"}));
    EXPECT_EQ(m_prompts.questions().size(), 1u); // only the company choice: no browser
    EXPECT_TRUE(AccessFileBytes() == before) << "the stored record changed";
    EXPECT_FALSE(m_qbo->IsConnected());
    // A failed attempt leaves no realm behind.
    EXPECT_TRUE(m_qbo->GetRealmId().empty());
}

TEST_F(ConnectionTest, NetworkFailureWhileConfirmingTheCompanyEndsTheAttempt)
{
    StoreCompany();
    qbo::Fault reset;
    reset.kind = qbo::FaultKind::ConnectionReset;
    reset.count = 0; // every attempt: libcurl retries once on a reused connection that dies
    // Only company-information requests fail; the token refresh before them succeeds.
    reset.entity = "CompanyInfo";
    m_sandbox.InjectFault(reset);
    m_prompts.Choose(0);
    // Installed before Connect so it captures the error logged during the transfer.
    LogRecorder recorder;

    EXPECT_FALSE(Connect());
    const auto statuses = Texts(m_prompts.statuses());
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Choosing company...", "", "Connecting...", "Network Error!", ""}));
    EXPECT_TRUE(Contains(LogFileMessages(), "Network Error"));
    ASSERT_EQ(recorder.errors().size(), 1u);
    // Only the prefix is fixed; the rest is the transfer library's own error text.
    EXPECT_EQ(recorder.errors()[0].rfind("Get File: Network Error: ", 0), 0u);
    EXPECT_EQ(m_prompts.questions().size(), 1u); // no new authorisation after a transfer failure
    // The refreshed tokens were stored before the company information was asked for.
    const Stored stored = ReadStored(qbo::kDefaultCompanyName);
    ASSERT_TRUE(stored.found);
    EXPECT_TRUE(m_sandbox.IsRefreshTokenValid(stored.refreshToken));
}

TEST_F(ConnectionTest, RenamedCompanyIsStoredUnderTheNewNameWhenAccepted)
{
    StoreCompany();
    m_sandbox.RenameCompany("Larkspur Joinery Ltd");
    // The chained setters answer the choice and then accept the name change.
    m_prompts.Choose(0).CompanyNameChange(true);
    ASSERT_TRUE(Connect());

    // The exact question, trailing newline included; it also appears as one log message, because
    // LogFileMessages turns the logged \n back into newlines.
    const std::string question =
        std::string("Company name mismatch!\n\nExpected: ") + qbo::kDefaultCompanyName +
        "\nReceived: Larkspur Joinery Ltd\nDo you want to accept and save the new name?\n";
    ASSERT_EQ(m_prompts.questions().size(), 2u);
    EXPECT_EQ(m_prompts.questions()[1].kind, Kind::CompanyNameChange);
    EXPECT_EQ(m_prompts.questions()[1].message.utf8_string(), question);
    EXPECT_EQ(m_prompts.questions()[1].caption, "Company Name Change");
    const auto log = LogFileMessages();
    EXPECT_TRUE(Contains(log, question));
    EXPECT_TRUE(Contains(log, "Company Name Change to: Larkspur Joinery Ltd"));

    EXPECT_EQ(m_qbo->GetCompanyName(), "Larkspur Joinery Ltd");
    // The old record stays; the new one is saved last.
    EXPECT_EQ(StoredNames(), Names({qbo::kDefaultCompanyName, "Larkspur Joinery Ltd"}));
    const Stored renamed = ReadStored("Larkspur Joinery Ltd");
    ASSERT_TRUE(renamed.found);
    EXPECT_EQ(renamed.realmId.utf8_string(), qbo::kDefaultRealmId);
}

TEST_F(ConnectionTest, RenamedCompanyKeepsItsNameWhenRefused)
{
    StoreCompany();
    m_sandbox.RenameCompany("Larkspur Joinery Ltd");
    m_prompts.Choose(0).CompanyNameChange(false);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(m_qbo->GetCompanyName().utf8_string(), qbo::kDefaultCompanyName);
    // Refusing keeps a single record under the old name.
    EXPECT_EQ(StoredNames(), Names({qbo::kDefaultCompanyName}));
}

TEST_F(ConnectionTest, WrongCompanyIdFailsAndStoresNothing)
{
    // Scripts an authorisation that reports a company ID other than the default realm.
    ScriptNewAuthorisation("4620816365000000");
    LogRecorder recorder;
    EXPECT_FALSE(Connect());

    const auto statuses = Texts(m_prompts.statuses());
    // Only the last two statuses are fixed, so they are read from the end.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], "Authentication failed!");
    EXPECT_EQ(statuses.back(), "");
    ASSERT_FALSE(recorder.errors().empty());
    EXPECT_EQ(recorder.errors().back(), "Authentication failed!");
    // The ID received is still logged, although nothing is stored.
    EXPECT_TRUE(Contains(LogFileMessages(), "Company ID : 4620816365000000"));
    EXPECT_TRUE(StoredNames().empty());
    EXPECT_FALSE(m_qbo->IsConnected());
    EXPECT_TRUE(m_qbo->GetRealmId().empty());
}

TEST_F(ConnectionTest, CancelledChoiceGivesUp)
{
    StoreCompany();
    // -1 cancels the choice.
    m_prompts.Choose(-1);
    EXPECT_FALSE(Connect());
    EXPECT_EQ(Texts(m_prompts.statuses()),
              (std::vector<std::string>{"Choosing company...", "", "Cancelled"}));
    EXPECT_TRUE(Contains(LogFileMessages(), "Cancelled"));
    // An empty journal means no request was sent at all, not even the discovery read.
    EXPECT_TRUE(m_sandbox.Journal().empty());
}

TEST_F(ConnectionTest, ChoosingNewStartsANewAuthorisationAndCancelledNoticeSendsNothing)
{
    StoreCompany();
    // Picks the entry by its text, then declines the browser notice.
    m_prompts.ChooseEntry("--NEW--").BrowserNotice(false);
    EXPECT_FALSE(Connect());
    EXPECT_EQ(Texts(m_prompts.statuses()),
              (std::vector<std::string>{"Choosing company...", "", "New Authorisation...", "", ""}));
    EXPECT_TRUE(m_prompts.openedUrls().empty());
    // Only the discovery document was read.
    for (const auto& line : RequestLines())
        EXPECT_EQ(line.rfind("GET /.well-known/", 0), 0u) << line;
}

TEST_F(ConnectionTest, DeAuthoriseRevokesThenReconnectingNeedsANewAuthorisation)
{
    StoreCompany();
    m_prompts.Choose(0);
    ASSERT_TRUE(Connect());
    const std::string afterConnect = AccessFileBytes();
    // Clearing here leaves only DeAuthorise's requests to check.
    m_sandbox.ClearJournal();

    EXPECT_TRUE(m_qbo->DeAuthorise());
    EXPECT_FALSE(m_qbo->IsConnected());
    EXPECT_TRUE(m_qbo->GetRealmId().empty());
    EXPECT_TRUE(m_qbo->GetCompanyName().empty());
    EXPECT_EQ(RequestLines(), std::vector<std::string>{"POST /v2/oauth2/tokens/revoke"});
    // The record of a de-authorised company stays, tokens and all, and is not rewritten.
    EXPECT_TRUE(AccessFileBytes() == afterConnect) << "the record of a de-authorised company changed";

    // The stored tokens are revoked now, so the refresh fails and the browser notice is asked
    // again; declining it makes Connect fail.
    m_prompts.Choose(0).BrowserNotice(false);
    EXPECT_FALSE(Connect());
    const auto statuses = Texts(m_prompts.statuses());
    EXPECT_TRUE(Contains(statuses, "Authentication failed - need to re-Authorise!"));
    EXPECT_EQ(m_prompts.questions().back().kind, Kind::BrowserNotice);
}

TEST_F(ConnectionTest, DeAuthoriseWithoutConnectionSaysSo)
{
    LogRecorder recorder;
    // Without a connection it fails with this single error and sends nothing.
    EXPECT_FALSE(m_qbo->DeAuthorise());
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{"Not connected to QuickBooks."});
}

TEST_F(ConnectionTest, RefusedRevocationKeepsTheConnection)
{
    StoreCompany();
    m_prompts.Choose(0);
    ASSERT_TRUE(Connect());
    qbo::Fault reset;
    reset.kind = qbo::FaultKind::ConnectionReset;
    reset.count = 0; // every attempt: libcurl retries once on a reused connection that dies
    // Only the revoke request fails.
    reset.scope = qbo::FaultScope::Revoke;
    m_sandbox.InjectFault(reset);
    LogRecorder recorder;

    EXPECT_FALSE(m_qbo->DeAuthorise());
    // A failed revocation leaves the connection intact.
    EXPECT_TRUE(m_qbo->IsConnected());
    ASSERT_FALSE(recorder.errors().empty());
    EXPECT_EQ(recorder.errors().back(), "Deauthorise Request Failed.");
}

TEST_F(ConnectionTest, DisconnectStoresAValidTokenSetAndWipesTheConnection)
{
    StoreCompany();
    m_prompts.Choose(0);
    ASSERT_TRUE(Connect());
    const wxString country = m_qbo->GetCountry();
    const std::string connectedBytes = AccessFileBytes();
    m_qbo->Disconnect();
    // Saved again on the way out (a fresh salt makes the record's bytes differ).
    EXPECT_FALSE(AccessFileBytes() == connectedBytes);
    EXPECT_FALSE(m_qbo->IsConnected());
    EXPECT_TRUE(m_qbo->GetRealmId().empty());
    EXPECT_TRUE(m_qbo->GetCompanyName().empty());
    // The country survives Disconnect while the realm and company name are cleared.
    EXPECT_EQ(m_qbo->GetCountry(), country);
    EXPECT_TRUE(ReadStored(qbo::kDefaultCompanyName).found);

    // Not connected: nothing happens, nothing is written.
    const std::string before = AccessFileBytes();
    // A second Disconnect while not connected must leave the file unchanged.
    m_qbo->Disconnect();
    EXPECT_TRUE(AccessFileBytes() == before);
}

TEST_F(ConnectionTest, ConnectingAgainSavesTheCurrentTokenSetFirst)
{
    StoreCompany();
    m_prompts.Choose(0);
    ASSERT_TRUE(Connect());
    const std::string connectedBytes = AccessFileBytes();
    m_sandbox.ClearJournal();

    // Cancelling the choice stops the new attempt; the save is checked to have happened anyway.
    m_prompts.Choose(-1);
    EXPECT_FALSE(Connect());
    EXPECT_FALSE(AccessFileBytes() == connectedBytes) << "the connection was not saved before starting again";
    // Saving the current set sent no request to the sandbox.
    EXPECT_TRUE(m_sandbox.Journal().empty());
    EXPECT_FALSE(m_qbo->IsConnected());
    const Stored stored = ReadStored(qbo::kDefaultCompanyName);
    ASSERT_TRUE(stored.found);
    EXPECT_TRUE(m_sandbox.IsRefreshTokenValid(stored.refreshToken));
}

// Refresh tokens that the service lets expire after two seconds.
class ShortLivedTokensTest : public SandboxFixture {
protected:
    // Starts from the fixture's defaults and only shortens the refresh-token lifetime.
    static qbo::SandboxOptions ShortLived()
    {
        qbo::SandboxOptions options = Options();
        options.refreshTokenLifetime = std::chrono::seconds(2);
        return options;
    }
    // Passes the options to the base so the sandbox is started with them.
    ShortLivedTokensTest() : SandboxFixture(ShortLived()) {}
};

TEST_F(ShortLivedTokensTest, DisconnectAfterTheRefreshTokenExpiredStoresNothing)
{
    StoreCompany();
    m_prompts.Choose(0);
    ASSERT_TRUE(Connect());
    const std::string connectedBytes = AccessFileBytes();
    // 2100 ms is 100 ms past the 2 s lifetime, so the refresh token has expired by the time
    // Disconnect runs.
    wxMilliSleep(2100);
    m_qbo->Disconnect();
    // The expired set is not saved, yet the connection is still cleared.
    EXPECT_TRUE(AccessFileBytes() == connectedBytes);
    EXPECT_TRUE(m_qbo->GetRealmId().empty());
}

} // namespace
} // namespace tk::test
