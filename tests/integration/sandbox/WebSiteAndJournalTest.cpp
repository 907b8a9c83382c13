// The maker's web site as the sandbox plays it, and the journal of received requests.

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace sandboxtest;

TEST(SandboxWebSite, ServesTheRedirectPageFromResources)
{
    Running r;
    const Answer a = r.Get(std::string(qbo::kRedirectPagePath) + "?code=abc&state=TEST&realmId=123");
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.Header("Content-Type").find("text/html"), std::string::npos);
    // Binary mode keeps the file's line endings as stored, so the comparison with the served body
    // is byte for byte.
    std::ifstream in(std::string(TK_SOURCE_DIR) + "/resources/authorised2.html", std::ios::binary);
    std::ostringstream file;
    file << in.rdbuf();
    // The served body must equal the resource file exactly, so the code, state and realmId given
    // in the query are not written into the page.
    EXPECT_EQ(a.body, file.str());
    // These two checks look at the page's own text, which must offer the realmId and a Copy
    // control whatever query it was asked with.
    EXPECT_NE(a.body.find("realmId"), std::string::npos);
    EXPECT_NE(a.body.find("Copy"), std::string::npos);
}

TEST(SandboxWebSite, VersionListIsConfigurable)
{
    qbo::SandboxOptions options;
    // The CR LF line ends are compared verbatim, so the sandbox must pass the configured text
    // through without normalising it.
    options.versionsTxt = "TallykeepPro,5.0\r\nTallykeep,2.0\r\n";
    Running r(options);
    const Answer a = r.Get("/soft/versions.txt");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "TallykeepPro,5.0\r\nTallykeep,2.0\r\n");
    // A new text set on the running sandbox is served from the next request on, and it need not
    // end with a line break.
    r.sandbox().SetVersionsTxt("Tallykeep,1.9");
    EXPECT_EQ(r.Get("/soft/versions.txt").body, "Tallykeep,1.9");
    // A directory path under /soft answers 200, while an unknown name under it answers 404.
    EXPECT_EQ(r.Get("/soft/Tallykeep/").status, 200);
    EXPECT_EQ(r.Get("/soft/nothing-here").status, 404);
}

TEST(SandboxJournal, RecordsWhatTheClientSentWithCredentialsMasked)
{
    Running r;
    const qbo::TokenSet t = r.sandbox().IssueTokensFor();
    // The first request sends its client credentials in a Basic header, and the third sends them
    // in the form body with a wrong secret.
    r.PostForm("/oauth2/v1/tokens/bearer", "grant_type=refresh_token&refresh_token=" + t.refreshToken,
               {{"Authorization", Running::Basic()}, {"Accept", "application/json"}});
    r.Query("select * from Customer STARTPOSITION 1 MAXRESULTS 10", t.accessToken, true);
    r.PostForm(
        "/oauth2/v1/tokens/bearer",
        "grant_type=refresh_token&refresh_token=x&client_id=tallykeep-sandbox-client&client_secret=s3cret");

    const auto journal = r.sandbox().Journal();
    // There is one entry per request, kept in the order the requests were sent.
    ASSERT_EQ(journal.size(), 3u);

    const qbo::JournalEntry& token = journal[0];
    EXPECT_EQ(token.method, "POST");
    EXPECT_EQ(token.path, "/oauth2/v1/tokens/bearer");
    // The scheme word stays visible and only the credential after it becomes four stars.
    EXPECT_EQ(token.Header("Authorization"), "Basic ****");
    EXPECT_EQ(token.Header("Accept"), "application/json");
    EXPECT_EQ(token.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(token.clientId, qbo::kDefaultClientId);
    // In bodies only the client_secret parameter is masked; the refresh token is recorded as sent.
    EXPECT_TRUE(token.body == "grant_type=refresh_token&refresh_token=" + t.refreshToken);
    EXPECT_EQ(token.status, 200);

    const qbo::JournalEntry& query = journal[1];
    EXPECT_EQ(query.method, "GET");
    EXPECT_EQ(query.path, "/v3/company/" + r.sandbox().RealmId() + "/query");
    // target keeps the request line as sent, with "*" encoded as %2A, while query holds the
    // decoded statement.
    EXPECT_EQ(query.target,
              "/v3/company/" + r.sandbox().RealmId() +
                  "/query?query=select%20%2A%20from%20Customer%20STARTPOSITION%201%20MAXRESULTS%2010");
    EXPECT_EQ(query.query, "select * from Customer STARTPOSITION 1 MAXRESULTS 10");
    EXPECT_EQ(query.Header("Authorization"), "Bearer ****");
    // tokenSerial ties the entry to the issued access token without keeping the token itself.
    EXPECT_EQ(query.tokenSerial, t.accessSerial);
    EXPECT_EQ(query.status, 200);

    EXPECT_EQ(journal[2].body, "grant_type=refresh_token&refresh_token=x&client_id=tallykeep-sandbox-client&"
                               "client_secret=****");
    EXPECT_EQ(journal[2].status, 401); // a wrong secret

    // No credential is kept anywhere in the journal.
    for (const auto& e : journal) {
        // Every header value of every entry is searched, and the header name is streamed so that a
        // failure points at the header that leaked.
        for (const auto& [name, value] : e.headers) {
            EXPECT_TRUE(value.find(t.accessToken) == std::string::npos) << name;
            EXPECT_TRUE(value.find("dGFsbHlrZWVw") == std::string::npos) << name; // Base64 of the client id
        }
    }
    r.sandbox().ClearJournal();
    EXPECT_TRUE(r.sandbox().Journal().empty());
}

TEST(SandboxJournal, TellsWhichAccessTokenWasPresented)
{
    Running r;
    const qbo::TokenSet first = r.sandbox().IssueTokensFor();
    const qbo::TokenSet second = r.sandbox().IssueTokensFor();
    // The tokens are presented in the reverse of issue order, so the serial reflects the token
    // that was presented, not the one issued last.
    ASSERT_NE(first.accessSerial, second.accessSerial);
    r.Query("select * from Term", second.accessToken, false);
    r.Query("select * from Term", first.accessToken, false);
    r.Query("select * from Term", "not-a-token", false);
    const auto journal = r.sandbox().Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].tokenSerial, second.accessSerial);
    EXPECT_EQ(journal[1].tokenSerial, first.accessSerial);
    // A token the sandbox never issued is journaled with serial 0 and refused with 401.
    EXPECT_EQ(journal[2].tokenSerial, 0);
    EXPECT_EQ(journal[2].status, 401);
}

TEST(SandboxJournal, EveryKindOfAnswerCarriesItsOwnIntuitTid)
{
    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Tiny;
    Running r(options);
    const std::string token = r.sandbox().IssueTokensFor().accessToken;
    const std::string realm = r.sandbox().RealmId();
    std::string fileId;
    // The loop keeps the last attachment that has a file; the Tiny company is relied on to hold at
    // least one.
    for (const auto& a : r.sandbox().Attachments()) {
        if (a.hasFile) {
            fileId = a.id;
        }
    }
    // FileHostUrl gives an absolute address, and cutting off BaseUrl's length leaves the path that
    // Get expects.
    const std::string fileUrl = r.sandbox().FileHostUrl(fileId).substr(r.sandbox().BaseUrl().size());
    struct Case {
        const char* what;
        Answer answer;
    } cases[] = {
        {"query", r.Query("select * from Customer", token, true)},
        {"query fault", r.Query("select * from Nothing", token, false)},
        {"unauthorised", r.Query("select * from Customer", "wrong", true)},
        {"companyinfo", r.Api(realm + "/companyinfo/" + realm, token, false)},
        {"download address", r.Api(realm + "/download/" + fileId, token, false)},
        {"file host", r.Get(fileUrl)},
        {"file host refusal", r.Get(fileUrl + "0")},
        {"discovery", r.Get("/.well-known/openid_configuration/")},
        {"token endpoint", r.PostForm("/oauth2/v1/tokens/bearer", "grant_type=refresh_token&refresh_token=x",
                                      {{"Authorization", Running::Basic()}})},
        {"web site", r.Get("/soft/versions.txt")},
        {"not found page", r.Get("/soft/nothing-here")},
    };
    // insert().second is false for an id already in the set, so any two answers sharing a tid fail
    // the check.
    std::set<std::string> tids;
    for (const auto& c : cases) {
        EXPECT_NE(c.answer.status, 0) << c.what;
        const std::string tid = c.answer.Header("intuit_tid");
        EXPECT_FALSE(tid.empty()) << c.what;
        EXPECT_TRUE(tids.insert(tid).second) << c.what << ": " << tid << " seen before";
    }
    std::set<std::string> journaled;
    for (const qbo::JournalEntry& e : r.sandbox().Journal()) {
        journaled.insert(e.intuitTid);
    }
    // Set equality shows that each request was journaled with the tid it answered with, including
    // the 401, 404 and fault answers.
    EXPECT_EQ(journaled, tids);
}
