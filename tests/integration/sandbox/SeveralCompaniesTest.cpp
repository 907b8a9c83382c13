// A sandbox serving several companies: each realm has its own records, name, limits and changes.

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

using namespace sandboxtest;
using nlohmann::json;

namespace {

// Tiny companies, so that several realms start quickly.
qbo::SandboxOptions Companies(int n)
{
    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Tiny;
    options.companies = n;
    return options;
}

// The authorisation URL for the default client and the sandbox's redirect URL, with the accounting
// scope and state TEST. Callers may append sandbox_realm to choose a company.
std::string AuthorisePath(Running& r)
{
    return "/connect/oauth2?client_id=" + UrlEncode(qbo::kDefaultClientId) +
           "&response_type=code&scope=com%2Eintuit%2Equickbooks%2Eaccounting&redirect_uri=" +
           UrlEncode(r.sandbox().RedirectUrl()) + "&state=TEST";
}

Answer CompanyInfo(Running& r, const std::string& realm, const std::string& token)
{
    return r.Api(realm + "/companyinfo/" + realm, token, true);
}

// Parses without throwing. A body that is not JSON, or has no CompanyName, gives an empty string.
std::string CompanyNameOf(const Answer& a)
{
    const json doc = json::parse(a.body, nullptr, false);
    return doc.is_discarded() ? std::string() : doc["CompanyInfo"].value("CompanyName", std::string());
}

} // namespace

// The realm ids are numbered in order. Each realm must answer with its own name, and the first
// five customers must differ from one realm to the next.
TEST(SandboxCompanies, EachRealmAnswersWithItsOwnNameAndRecords)
{
    Running r(Companies(3));
    const std::vector<std::string> realms = r.sandbox().RealmIds();
    ASSERT_EQ(realms, (std::vector<std::string>{"9130350000000001", "9130350000000002", "9130350000000003"}));
    std::vector<std::string> names, customers;
    for (const std::string& realm : realms) {
        const std::string token = r.sandbox().IssueTokensFor(realm).accessToken;
        const Answer info = CompanyInfo(r, realm, token);
        ASSERT_EQ(info.status, 200) << realm;
        names.push_back(CompanyNameOf(info));
        const Answer page =
            r.Api(realm + "/query?query=" + UrlEncode("select * from Customer STARTPOSITION 1 MAXRESULTS 5"),
                  token, true);
        ASSERT_EQ(page.status, 200) << realm;
        // Each realm's first customer page is kept as JSON text, so the comparisons below are
        // whole-page text comparisons.
        customers.push_back(json::parse(page.body)["QueryResponse"]["Customer"].dump());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Sandbox Company_US_1", "Sandbox Company_US_2",
                                               "Sandbox Company_US_3"}));
    // Generated from different seeds: the companies differ.
    EXPECT_NE(customers[0], customers[1]);
    EXPECT_NE(customers[1], customers[2]);
}

TEST(SandboxCompanies, ATokenOfOneRealmIsRefusedForAnother)
{
    Running r(Companies(2));
    const std::vector<std::string> realms = r.sandbox().RealmIds();
    // A token issued for the second realm works only there. The first realm refuses it with 401.
    const std::string second = r.sandbox().IssueTokensFor(realms[1]).accessToken;
    EXPECT_EQ(CompanyInfo(r, realms[1], second).status, 200);
    EXPECT_EQ(CompanyInfo(r, realms[0], second).status, 401);
    // A realm the sandbox does not serve is refused even with a token issued for it.
    const std::string stranger = r.sandbox().IssueTokensFor("9130350000000009").accessToken;
    EXPECT_EQ(CompanyInfo(r, "9130350000000009", stranger).status, 401);
}

TEST(SandboxCompanies, TheRateLimitCountsPerRealm)
{
    Running r(Companies(2));
    // A limit of 3 requests. The fourth request to a realm gets 429.
    r.sandbox().SetRateLimit(3);
    const std::vector<std::string> realms = r.sandbox().RealmIds();
    const std::string first = r.sandbox().IssueTokensFor(realms[0]).accessToken;
    const std::string second = r.sandbox().IssueTokensFor(realms[1]).accessToken;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(CompanyInfo(r, realms[0], first).status, 200) << i;
    }
    EXPECT_EQ(CompanyInfo(r, realms[0], first).status, 429);
    // The first company is throttled; the second still has its whole minute.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CompanyInfo(r, realms[1], second).status, 200) << i;
    }
    EXPECT_EQ(CompanyInfo(r, realms[1], second).status, 429);
}

TEST(SandboxCompanies, RenamesAndAccidentsChangeOneCompanyOnly)
{
    Running r(Companies(2));
    const std::vector<std::string> realms = r.sandbox().RealmIds();
    r.sandbox().RenameCompany("Renamed Two", realms[1]);
    // CompanyName with no realm argument reads the first company, which keeps its name after the
    // second is renamed.
    EXPECT_EQ(r.sandbox().CompanyName(), "Sandbox Company_US_1");
    const std::string second = r.sandbox().IssueTokensFor(realms[1]).accessToken;
    EXPECT_EQ(CompanyNameOf(CompanyInfo(r, realms[1], second)), "Renamed Two");

    // Invoice counts are taken per realm, before and after an accident that deletes invoice 1 in
    // the second realm only.
    const long before0 = r.sandbox().EntityCount("Invoice", realms[0]);
    const long before1 = r.sandbox().EntityCount("Invoice", realms[1]);
    const Answer done =
        r.Post("/_sandbox/accident?action=delete&entity=Invoice&id=1&realm=" + realms[1], "", "text/plain");
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(r.sandbox().EntityCount("Invoice", realms[0]), before0);
    EXPECT_EQ(r.sandbox().EntityCount("Invoice", realms[1]), before1 - 1);
    // Realm "1" is not one the sandbox serves, so the accident is refused with 404.
    EXPECT_EQ(r.Post("/_sandbox/accident?action=delete&entity=Invoice&id=2&realm=1", "", "text/plain").status,
              404);
}

TEST(SandboxCompanies, TheConsentStepGrantsTheCompanyAskedFor)
{
    Running r(Companies(2));
    const std::vector<std::string> realms = r.sandbox().RealmIds();
    // With no sandbox_realm given, consent is granted for the first realm.
    const Answer first = r.Get(AuthorisePath(r));
    ASSERT_EQ(first.status, 302);
    EXPECT_EQ(UrlParam(first.Header("Location"), "realmId"), realms[0]);

    const Answer asked = r.Get(AuthorisePath(r) + "&sandbox_realm=" + realms[1]);
    ASSERT_EQ(asked.status, 302);
    EXPECT_EQ(UrlParam(asked.Header("Location"), "realmId"), realms[1]);
    // Exchanges the code from the chosen realm's redirect. The resulting token works for that
    // realm and is refused by the other.
    const Answer tokens =
        r.PostForm("/oauth2/v1/tokens/bearer",
                   "grant_type=authorization_code&code=" + UrlParam(asked.Header("Location"), "code") +
                       "&redirect_uri=" + UrlEncode(r.sandbox().RedirectUrl()),
                   {{"Authorization", Running::Basic()}, {"Accept", "application/json"}});
    ASSERT_EQ(tokens.status, 200) << tokens.body;
    const std::string access = json::parse(tokens.body)["access_token"];
    EXPECT_EQ(CompanyInfo(r, realms[1], access).status, 200);
    EXPECT_EQ(CompanyInfo(r, realms[0], access).status, 401);

    // An unknown realm still redirects, but with error=invalid_request instead of a code.
    const Answer unknown = r.Get(AuthorisePath(r) + "&sandbox_realm=42");
    ASSERT_EQ(unknown.status, 302);
    EXPECT_EQ(UrlParam(unknown.Header("Location"), "error"), "invalid_request");

    // Without auto-approval the consent page offers both companies, the asked one chosen.
    r.sandbox().SetAutoApprove(false);
    // With auto-approval off, the consent page lists both companies as options, and only the
    // asked-for realm is marked selected.
    const Answer page = r.Get(AuthorisePath(r) + "&sandbox_realm=" + realms[1]);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<option value=\"" + realms[0] + "\">Sandbox Company_US_1"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<option value=\"" + realms[1] + "\" selected>Sandbox Company_US_2"),
              std::string::npos);
}
