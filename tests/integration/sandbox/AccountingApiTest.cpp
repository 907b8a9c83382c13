// The sandbox's Accounting API: company information, queries and paging, both answer forms.

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

using namespace sandboxtest;
using nlohmann::json;

namespace {

// Each test gets its own running sandbox. r is declared before token, so it is built first, which
// token's initialiser needs.
class SandboxApi : public ::testing::Test {
protected:
    SandboxApi() : r(Options()), token(r.sandbox().IssueTokensFor().accessToken) {}
    static qbo::SandboxOptions Options()
    {
        qbo::SandboxOptions o;
        // 2000 customers make exactly two pages of 1000; 1203 invoices leave 203 after the first
        // thousand and 3 from position 1201; no budgets at all.
        o.entityCounts = {{"Customer", 2000}, {"Invoice", 1203}, {"Budget", 0}};
        return o;
    }
    std::string Realm() { return r.sandbox().RealmId(); }
    Running r;
    std::string token;
};

// Answers differ in their "time" only; this removes it.
std::string WithoutTime(std::string body)
{
    for (const std::string marker : {"time=\"", "\"time\":\""}) {
        for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at)) {
            body.erase(at, body.find('"', at + marker.size()) + 1 - at);
        }
    }
    return body;
}

// Intuit's form: 2015-07-24T10:48:27.082-07:00, in Pacific time.
bool IsIntuitTime(const std::string& text)
{
    // 'd' stands for any digit; every other character must match exactly. The first 23 characters
    // are date, time and milliseconds, so the offset starts at index 23.
    const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd-0d:00";
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    // Only the offsets -07 and -08 pass, Pacific daylight and standard time;
    // "2015-07-24T10:48:27.082-05:00" fails here although it has the right shape.
    return text.compare(23, 3, "-07") == 0 || text.compare(23, 3, "-08") == 0;
}

} // namespace

// The same company record is fetched as XML and then as JSON, checking the envelope, content type
// and a few fields in each.
TEST_F(SandboxApi, CompanyInfoComesAsASingleRecordInBothForms)
{
    const std::string path = Realm() + "/companyinfo/" + Realm();
    const Answer xml = r.Api(path, token, false);
    ASSERT_EQ(xml.status, 200);
    EXPECT_NE(xml.Header("Content-Type").find("application/xml"), std::string::npos);
    XmlNode root;
    ASSERT_TRUE(ParseXml(xml.body, root));
    EXPECT_EQ(root.name, "IntuitResponse");
    EXPECT_EQ(root.attributes["xmlns"], "http://schema.intuit.com/finance/v3");
    EXPECT_TRUE(IsIntuitTime(root.attributes["time"])) << root.attributes["time"];
    ASSERT_FALSE(root.children.empty());
    EXPECT_EQ(root.children[0].name, "CompanyInfo");
    EXPECT_EQ(root.children[0].attributes["domain"], "QBO");
    EXPECT_EQ(root.children[0].Child("CompanyName")->text, qbo::kDefaultCompanyName);
    EXPECT_EQ(root.children[0].Child("Country")->text, "US");
    // Clients decide the kind from the first 200 bytes.
    EXPECT_NE(xml.body.substr(0, 200).find("<CompanyInfo"), std::string::npos);

    // The JSON form has the record under "CompanyInfo" and a string "time" beside it.
    const Answer js = r.Api(path, token, true);
    ASSERT_EQ(js.status, 200);
    EXPECT_NE(js.Header("Content-Type").find("application/json"), std::string::npos);
    const json doc = json::parse(js.body);
    EXPECT_EQ(doc["CompanyInfo"]["CompanyName"], qbo::kDefaultCompanyName);
    EXPECT_EQ(doc["CompanyInfo"]["Country"], "US");
    EXPECT_TRUE(doc["time"].is_string());
}

// The tricky name must come back unchanged in both the JSON and the XML answer.
TEST_F(SandboxApi, RenamedCompanyShowsTheNewNameExactly)
{
    r.sandbox().RenameCompany(qbo::kTrickyCompanyName);
    const json doc = json::parse(r.Api(Realm() + "/companyinfo/" + Realm(), token, true).body);
    EXPECT_EQ(doc["CompanyInfo"]["CompanyName"], qbo::kTrickyCompanyName);
    XmlNode root;
    ASSERT_TRUE(ParseXml(r.Api(Realm() + "/companyinfo/" + Realm(), token, false).body, root));
    EXPECT_EQ(root.children[0].Child("CompanyName")->text, qbo::kTrickyCompanyName);
}

TEST_F(SandboxApi, PagesOfAThousandEndWithAnEmptyPageOnAnExactMultiple)
{
    // 2000 customers, active and inactive: two full pages, then an empty one.
    struct Page {
        long start;
        long expected; // records; 0 for the empty page
    } pages[] = {{1, 1000}, {1001, 1000}, {2001, 0}};
    // Ids must run 1, 2, 3... across all pages, so the pages list customers in Id order without
    // gaps or overlap.
    long nextId = 1;
    for (const auto& p : pages) {
        // Active in (true, false) includes inactive customers, so all 2000 are counted.
        const std::string q = "select * from Customer where Active in (true, false) STARTPOSITION " +
                              std::to_string(p.start) + " MAXRESULTS 1000";
        const Answer js = r.Query(q, token, true);
        ASSERT_EQ(js.status, 200) << q;
        const json doc = json::parse(js.body);
        const json& qr = doc["QueryResponse"];
        if (p.expected == 0) {
            // Past the last record the page is an empty object, with neither startPosition nor
            // maxResults, and the raw body begins exactly with that text.
            EXPECT_EQ(qr, json::object()) << "an empty page has no members at all";
            EXPECT_NE(js.body.find("{\"QueryResponse\":{},\"time\":"), std::string::npos);
        } else {
            EXPECT_EQ(qr["startPosition"], p.start);
            EXPECT_EQ(qr["maxResults"], p.expected);
            ASSERT_EQ(qr["Customer"].size(), static_cast<std::size_t>(p.expected));
            for (const auto& c : qr["Customer"]) {
                ASSERT_EQ(c["Id"], std::to_string(nextId++));
            }
        }

        const Answer xml = r.Query(q, token, false);
        ASSERT_EQ(xml.status, 200);
        XmlNode root;
        ASSERT_TRUE(ParseXml(xml.body, root)) << "XML page starting at " << p.start << " is not well formed";
        ASSERT_EQ(root.children.size(), 1u);
        const XmlNode& page = root.children[0];
        EXPECT_EQ(page.name, "QueryResponse");
        if (p.expected == 0) {
            EXPECT_TRUE(page.attributes.empty());
            EXPECT_TRUE(page.children.empty());
            // The empty XML page is written as a self-closing element.
            EXPECT_NE(xml.body.find("<QueryResponse/>"), std::string::npos);
        } else {
            EXPECT_EQ(page.attributes.at("startPosition"), std::to_string(p.start));
            EXPECT_EQ(page.attributes.at("maxResults"), std::to_string(p.expected));
            EXPECT_EQ(page.children.size(), static_cast<std::size_t>(p.expected));
        }
        EXPECT_NE(xml.body.substr(0, 200).find("<QueryResponse"), std::string::npos);
    }
}

// maxResults reports how many records came back, not how many were asked for.
TEST_F(SandboxApi, MaxResultsCountsTheRecordsActuallyReturned)
{
    struct Case {
        std::string query;
        long start;
        long count;
    } cases[] = {
        {"select * from Invoice STARTPOSITION 1001 MAXRESULTS 1000", 1001, 203},
        {"select * from Invoice", 1, 100},                     // default page size
        {"SELECT * FROM invoice startposition 1201", 1201, 3}, // keywords and names in any case
        {"Select * From Invoice MaxResults 5 StartPosition 11", 11, 5},
        {"select * from Invoice STARTPOSITION 1 MAXRESULTS 1", 1, 1},
    };
    for (const auto& c : cases) {
        const Answer a = r.Query(c.query, token, true);
        ASSERT_EQ(a.status, 200) << c.query;
        const json qr = json::parse(a.body)["QueryResponse"];
        EXPECT_EQ(qr["startPosition"], c.start) << c.query;
        EXPECT_EQ(qr["maxResults"], c.count) << c.query;
        EXPECT_EQ(qr["Invoice"].size(), static_cast<std::size_t>(c.count)) << c.query;
        // The first Id equals the start position because Ids run from 1 in order.
        EXPECT_EQ(qr["Invoice"][0]["Id"], std::to_string(c.start)) << c.query;
    }
}

TEST_F(SandboxApi, EveryQueryableEntityAnswersInBothForms)
{
    // The sandbox lists 37 queryable types; the loop checks each but ExchangeRate.
    ASSERT_EQ(qbo::Sandbox::QueryableEntities().size(), 37u);
    for (const std::string& entity : qbo::Sandbox::QueryableEntities()) {
        if (entity == "ExchangeRate") {
            continue; // needs a condition and a multicurrency company: see NewEntityTypesTest
        }
        // CreditCardPayment records come back under the key CreditCardPaymentTxn.
        const std::string key = entity == "CreditCardPayment" ? "CreditCardPaymentTxn" : entity;
        const long count = r.sandbox().ActiveCount(entity);
        const std::string q = "select * from " + entity + " STARTPOSITION 1 MAXRESULTS 1000";
        const Answer js = r.Query(q, token, true);
        ASSERT_EQ(js.status, 200) << entity;
        const json qr = json::parse(js.body)["QueryResponse"];
        // No Active clause is given, so only active records are expected, capped at one page of
        // 1000; with none, the JSON page is an empty object and the XML page has no children.
        const long expected = std::min(count, 1000L);
        if (expected == 0) {
            EXPECT_EQ(qr, json::object()) << entity;
        } else {
            EXPECT_EQ(qr["maxResults"], expected) << entity;
            EXPECT_EQ(qr[key].size(), static_cast<std::size_t>(expected)) << entity;
        }
        XmlNode root;
        ASSERT_TRUE(ParseXml(r.Query(q, token, false).body, root)) << entity;
        EXPECT_EQ(root.children.at(0).children.size(), static_cast<std::size_t>(expected)) << entity;
    }
}

TEST_F(SandboxApi, CompanyInfoAndPreferencesQueriesAreSingleRecordsWithoutPaging)
{
    // Each is asked for with and without paging; paging is ignored and the answer is always the
    // one record, maxResults 1 and no startPosition.
    for (const char* entity : {"CompanyInfo", "Preferences"}) {
        for (const char* paging : {"", " STARTPOSITION 1001 MAXRESULTS 1000"}) {
            const std::string q = std::string("select * from ") + entity + paging;
            const json qr = json::parse(r.Query(q, token, true).body)["QueryResponse"];
            EXPECT_EQ(qr["maxResults"], 1) << q;
            EXPECT_FALSE(qr.contains("startPosition")) << q;
            EXPECT_EQ(qr[entity].size(), 1u) << q;
            XmlNode root;
            ASSERT_TRUE(ParseXml(r.Query(q, token, false).body, root));
            EXPECT_EQ(root.children.at(0).attributes["maxResults"], "1");
            EXPECT_EQ(root.children.at(0).children.at(0).name, entity);
        }
    }
    // Preferences can also be fetched directly by path, outside the query endpoint.
    const Answer prefs = r.Api(Realm() + "/preferences", token, true);
    ASSERT_EQ(prefs.status, 200);
    EXPECT_TRUE(json::parse(prefs.body)["Preferences"]["SalesFormsPrefs"].is_object());
}

TEST_F(SandboxApi, CountQueriesAnswerTotalCountOnly)
{
    const json qr = json::parse(r.Query("SELECT COUNT(*) FROM Customer", token, true).body)["QueryResponse"];
    // Without an Active clause only active customers are counted; with both values every one of
    // the fixture's 2000 is.
    EXPECT_EQ(qr, json({{"totalCount", r.sandbox().ActiveCount("Customer")}}));
    const json all =
        json::parse(r.Query("SELECT COUNT(*) FROM Customer WHERE Active IN (true, false)", token, true)
                        .body)["QueryResponse"];
    EXPECT_EQ(all, json({{"totalCount", 2000}}));
}

TEST_F(SandboxApi, OtherStatementsGetQueryFaults)
{
    struct Case {
        std::string query;
        std::string code;
        std::string detailStart;
    } cases[] = {
        {"", "4000", "QueryParserError: The query provided was empty"},
        {"select * from Customer where", "4000", "QueryParserError:"},
        {"select * from Customer orderby Id", "4000", "QueryParserError:"},
        {"select Id from Customer", "4000", "QueryParserError:"},
        {"delete from Customer", "4000", "QueryParserError:"},
        {"select * from Customer MAXRESULTS 1001", "4001",
         "QueryValidationError: value 1001 is too large. Max allowed value is 1000"},
        {"select * from Customer MAXRESULTS 0", "4001", "QueryValidationError:"},
        {"select * from Nothing", "4001", "QueryValidationError:"},
        {"select * from Customer STARTPOSITION x", "4000", "QueryParserError:"},
    };
    // Every bad statement gets 400 and a ValidationFault: 4000 where the text does not parse, 4001
    // where it parses but a value or entity is refused. Detail is checked by prefix, rfind(start,
    // 0) == 0.
    for (const auto& c : cases) {
        const Answer js = r.Query(c.query, token, true);
        EXPECT_EQ(js.status, 400) << c.query;
        const json f = json::parse(js.body)["Fault"];
        EXPECT_EQ(f["type"], "ValidationFault") << c.query;
        EXPECT_EQ(f["Error"][0]["code"], c.code) << c.query;
        EXPECT_EQ(f["Error"][0]["Detail"].get<std::string>().rfind(c.detailStart, 0), 0u) << c.query;

        XmlNode root;
        ASSERT_TRUE(ParseXml(r.Query(c.query, token, false).body, root)) << c.query;
        ASSERT_NE(root.Child("Fault"), nullptr) << c.query;
        EXPECT_EQ(root.Child("Fault")->Child("Error")->attributes.at("code"), c.code) << c.query;
    }
}

TEST_F(SandboxApi, UnauthorisedAnswersAreXmlEvenWhenJsonWasAskedFor)
{
    // Tokens valid, but for another realm than the one under test.
    const qbo::TokenSet other = r.sandbox().IssueTokensFor("4620816365000000000");
    struct Case {
        const char* what;
        std::string path;
        httplib::Headers headers;
    } cases[] = {
        {"no token", Realm() + "/companyinfo/" + Realm(), {{"Accept", "application/json"}}},
        {"unknown token",
         Realm() + "/companyinfo/" + Realm(),
         {{"Accept", "application/json"}, {"Authorization", "Bearer eyJunknown"}}},
        {"token of another realm",
         Realm() + "/companyinfo/" + Realm(),
         {{"Accept", "application/json"}, {"Authorization", "Bearer " + other.accessToken}}},
        {"wrong realm in the path",
         "4620816365000000001/query?query=select%20*%20from%20Customer",
         {{"Accept", "application/json"}, {"Authorization", "Bearer " + token}}},
    };
    // Each case asks for JSON yet must get a 401 XML AuthenticationFault with error code 100.
    for (const auto& c : cases) {
        const Answer a = r.Get("/v3/company/" + c.path, c.headers);
        EXPECT_EQ(a.status, 401) << c.what;
        EXPECT_NE(a.Header("Content-Type").find("application/xml"), std::string::npos) << c.what;
        XmlNode root;
        ASSERT_TRUE(ParseXml(a.body, root)) << c.what;
        const XmlNode* fault = root.Child("Fault");
        ASSERT_NE(fault, nullptr) << c.what;
        EXPECT_EQ(fault->attributes.at("type"), "AuthenticationFault");
        EXPECT_EQ(fault->Child("Error")->attributes.at("code"), "100");
    }
}

TEST_F(SandboxApi, QueriesMayBePostedAsText)
{
    // The query is sent as the POST body, with content type application/text, instead of in the
    // URL.
    const Answer a =
        r.Post("/v3/company/" + Realm() + "/query", "select * from Customer MAXRESULTS 3", "application/text",
               {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(json::parse(a.body)["QueryResponse"]["maxResults"], 3);
}

TEST(SandboxData, SameSeedGivesTheSameCompanyAndAnotherSeedAnother)
{
    // Each seed gets its own sandbox, stopped when the lambda returns; the time values are removed
    // since they differ between answers even for the same data.
    auto page = [](std::uint64_t seed) {
        qbo::SandboxOptions o;
        o.seed = seed;
        Running r(o);
        const std::string token = r.sandbox().IssueTokensFor().accessToken;
        return WithoutTime(
                   r.Query("select * from Invoice STARTPOSITION 101 MAXRESULTS 50", token, true).body) +
               WithoutTime(
                   r.Query("select * from Customer STARTPOSITION 1 MAXRESULTS 50", token, false).body);
    };
    const std::string a = page(7);
    EXPECT_EQ(a, page(7));
    EXPECT_NE(a, page(8));
}

// A tiny company with 150000 invoices: the last full page runs from Id 149001 to 150000, and the
// page after it is empty.
TEST(SandboxData, LargeEntityTypesArePagedToTheEnd)
{
    qbo::SandboxOptions o;
    o.size = qbo::CompanySize::Tiny;
    o.entityCounts = {{"Invoice", 150000}};
    Running r(o);
    const std::string token = r.sandbox().IssueTokensFor().accessToken;
    const json last =
        json::parse(r.Query("select * from Invoice STARTPOSITION 149001 MAXRESULTS 1000", token, true)
                        .body)["QueryResponse"];
    EXPECT_EQ(last["maxResults"], 1000);
    EXPECT_EQ(last["Invoice"][0]["Id"], "149001");
    EXPECT_EQ(last["Invoice"][999]["Id"], "150000");
    const json after =
        json::parse(r.Query("select * from Invoice STARTPOSITION 150001 MAXRESULTS 1000", token, true)
                        .body)["QueryResponse"];
    EXPECT_EQ(after, json::object());
}
