// The queryable types with special shapes: CreditCardPaymentTxn, RecurringTransaction wrappers,
// ExchangeRate (multicurrency only, by AsOfDate, no Id), and the plain newcomers.

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace sandboxtest;
using nlohmann::json;

namespace {

// Starts a Running sandbox for a small company and issues one access token for it. `r` is declared
// before `token`, so it is constructed first; the initializer of `token` depends on that because
// it calls `r.sandbox()`.
struct Company {
    explicit Company(bool multicurrency)
        : r(Options(multicurrency)), token(r.sandbox().IssueTokensFor().accessToken)
    {
    }
    // Static so that RefundsCarryNegativeAmountsInBothForms can start from the same settings,
    // change `entityCounts`, and then build its own Running.
    static qbo::SandboxOptions Options(bool multicurrency)
    {
        qbo::SandboxOptions o;
        o.size = qbo::CompanySize::Small;
        o.multicurrency = multicurrency;
        return o;
    }
    // The third argument `true` asks for the JSON form. `json::parse` throws on a malformed body,
    // which gtest reports as a failure of the calling test.
    json Json(const std::string& q) { return json::parse(r.Query(q, token, true).body); }
    // If parsing fails, this records a non-fatal failure naming the query and still returns the
    // root. Callers index it with `at(0)`, which throws rather than reading past an empty child
    // list.
    XmlNode Xml(const std::string& q)
    {
        XmlNode root;
        EXPECT_TRUE(ParseXml(r.Query(q, token, false).body, root)) << q;
        return root;
    }
    Running r;
    std::string token;
};

} // namespace

// There are 37 names and Attachable sits at index 30. The last six start at index 31 (37 − 6), so
// Attachable comes directly before the six new types.
TEST(SandboxNewTypes, QueryableEntitiesEndWithTheSixNewTypesInOrder)
{
    const auto& list = qbo::Sandbox::QueryableEntities();
    ASSERT_EQ(list.size(), 37u);
    EXPECT_EQ(list[30], "Attachable");
    EXPECT_EQ(std::vector<std::string>(list.end() - 6, list.end()),
              (std::vector<std::string>{"CreditCardPayment", "RecurringTransaction", "CustomerType",
                                        "TaxPayment", "ReimburseCharge", "ExchangeRate"}));
}

// The query names CreditCardPayment, but records come back under the key CreditCardPaymentTxn, and
// no CreditCardPayment key is present. The record count must equal what the sandbox generated.
TEST(SandboxNewTypes, CreditCardPaymentsAnswerUnderCreditCardPaymentTxn)
{
    Company c(false);
    const json qr = c.Json("select * from CreditCardPayment")["QueryResponse"];
    EXPECT_FALSE(qr.contains("CreditCardPayment"));
    ASSERT_EQ(qr["CreditCardPaymentTxn"].size(),
              static_cast<std::size_t>(c.r.sandbox().EntityCount("CreditCardPayment")));
    // Only the first record is checked for these keys.
    for (const char* key :
         {"Id", "SyncToken", "MetaData", "TxnDate", "Amount", "CreditCardAccountRef", "BankAccountRef"}) {
        EXPECT_TRUE(qr["CreditCardPaymentTxn"][0].contains(key)) << key;
    }
    const XmlNode root = c.Xml("select * from CreditCardPayment");
    // Stops the loop below from passing with nothing in it when the XML answer is empty.
    ASSERT_FALSE(root.children.at(0).children.empty());
    for (const XmlNode& record : root.children.at(0).children) {
        EXPECT_EQ(record.name, "CreditCardPaymentTxn");
    }
}

// Each JSON record is an object with exactly one member, and that member's key names the template
// type, such as Invoice. In XML, each RecurringTransaction element holds one child named after the
// template type. The XML children are checked against the type names already seen in JSON, so the
// two forms must agree.
TEST(SandboxNewTypes, RecurringTransactionsAreWrappersNamingTheirTemplateType)
{
    Company c(false);
    const json list = c.Json("select * from RecurringTransaction")["QueryResponse"]["RecurringTransaction"];
    ASSERT_EQ(list.size(), static_cast<std::size_t>(c.r.sandbox().EntityCount("RecurringTransaction")));
    std::set<std::string> types;
    for (const json& wrapper : list) {
        ASSERT_EQ(wrapper.size(), 1u) << wrapper.dump();
        // The wrapper's one member; an iterator of the object itself outlives this statement,
        // unlike the proxy that items() returns.
        const auto member = wrapper.begin();
        const std::string type = member.key();
        const json& body = member.value();
        types.insert(type);
        EXPECT_TRUE(body.contains("Id")) << type;
        const json& info = body["RecurringInfo"];
        EXPECT_TRUE(info["Name"].is_string()) << type;
        EXPECT_TRUE(info["Active"].is_boolean()) << type;
        // Converting a json value to std::string throws if RecurType is not a string, which fails
        // the test.
        const std::string recur = info["RecurType"];
        EXPECT_TRUE(recur == "Automated" || recur == "Reminded" || recur == "UnScheduled") << recur;
        // An UnScheduled template may have no ScheduleInfo. Automated and Reminded ones must carry
        // an interval type and a start date.
        if (recur != "UnScheduled") {
            EXPECT_TRUE(info["ScheduleInfo"]["IntervalType"].is_string()) << type;
            EXPECT_TRUE(info["ScheduleInfo"]["StartDate"].is_string()) << type;
        }
    }
    // At least six distinct template types must appear across the records, and Invoice and Bill
    // must both be among them.
    EXPECT_GE(types.size(), 6u) << "several template types";
    EXPECT_TRUE(types.count("Invoice") && types.count("Bill"));

    const XmlNode root = c.Xml("select * from RecurringTransaction");
    ASSERT_EQ(root.children.at(0).children.size(), list.size());
    for (const XmlNode& wrapper : root.children.at(0).children) {
        EXPECT_EQ(wrapper.name, "RecurringTransaction");
        ASSERT_EQ(wrapper.children.size(), 1u);
        const XmlNode& inner = wrapper.children[0];
        EXPECT_TRUE(types.count(inner.name)) << inner.name;
        // Every inner element must carry the attribute domain="QBO".
        EXPECT_EQ(inner.attributes.at("domain"), "QBO");
        EXPECT_NE(inner.Child("RecurringInfo"), nullptr) << inner.name;
    }
}

// Table-driven check: each entity's record count must match the sandbox's own count, and its first
// record must contain the listed keys.
TEST(SandboxNewTypes, PlainNewcomersCarryTheirFields)
{
    Company c(false);
    struct Case {
        std::string entity;
        std::vector<std::string> keys;
    } cases[] = {
        {"CustomerType", {"Id", "SyncToken", "Name", "Active", "MetaData"}},
        {"TaxPayment",
         {"Id", "SyncToken", "PaymentDate", "PaymentAmount", "Refund", "PaymentAccountRef", "MetaData"}},
        {"ReimburseCharge",
         {"Id", "SyncToken", "Amount", "CustomerRef", "HasBeenInvoiced", "Line", "MetaData"}},
    };
    for (const auto& k : cases) {
        const json records = c.Json("select * from " + k.entity)["QueryResponse"][k.entity];
        // Ensures `records[0]` below exists.
        ASSERT_GE(records.size(), 1u) << k.entity;
        ASSERT_EQ(records.size(), static_cast<std::size_t>(c.r.sandbox().EntityCount(k.entity))) << k.entity;
        for (const std::string& key : k.keys) {
            EXPECT_TRUE(records[0].contains(key)) << k.entity << "." << key;
        }
    }
}

// ExchangeRate can only be queried with an AsOfDate filter, and its records have no Id.
TEST(SandboxNewTypes, ExchangeRatesOfADayInAMulticurrencyCompany)
{
    Company c(true);
    const json prefs = json::parse(c.r.Api(c.r.sandbox().RealmId() + "/preferences", c.token, true).body);
    EXPECT_EQ(prefs["Preferences"]["CurrencyPrefs"]["MultiCurrencyEnabled"], true);
    const long currencies = c.r.sandbox().EntityCount("CompanyCurrency");
    // The company needs at least two currencies; the IN query below expects exactly two answers.
    // The sandbox holds one exchange rate per company currency.
    ASSERT_GE(currencies, 2);
    EXPECT_EQ(c.r.sandbox().EntityCount("ExchangeRate"), currencies);

    // Entity and field names are written in lower case here, so the query must match them without
    // regard to case.
    const json all = c.Json("select * from exchangerate where asofdate='2025-07-07'")["QueryResponse"];
    ASSERT_EQ(all["ExchangeRate"].size(), static_cast<std::size_t>(currencies));
    std::set<std::string> sources;
    for (const json& rate : all["ExchangeRate"]) {
        EXPECT_FALSE(rate.contains("Id"));
        EXPECT_EQ(rate["AsOfDate"], "2025-07-07");
        EXPECT_EQ(rate["TargetCurrencyCode"], "USD");
        EXPECT_TRUE(rate["Rate"].is_number());
        EXPECT_GT(rate["Rate"].get<double>(), 0);
        EXPECT_TRUE(rate["SyncToken"].is_string());
        EXPECT_TRUE(rate["MetaData"]["LastUpdatedTime"].is_string());
        sources.insert(rate["SourceCurrencyCode"].get<std::string>());
    }
    // The sources are distinct, their count equals the CompanyCurrency count, and USD is absent.
    // So the company currencies counted here do not include the home currency.
    EXPECT_EQ(sources.size(), static_cast<std::size_t>(currencies)) << "one rate per company currency";
    EXPECT_FALSE(sources.count("USD")) << "none for the home currency";

    const json some =
        c.Json("SELECT * FROM ExchangeRate WHERE AsOfDate = '2025-07-07' AND SourceCurrencyCode IN "
               "('EUR','GBP')")["QueryResponse"];
    ASSERT_EQ(some["ExchangeRate"].size(), 2u);
    // Only the first answer is checked: EUR must come before GBP.
    EXPECT_EQ(some["ExchangeRate"][0]["SourceCurrencyCode"], "EUR");
    // STARTPOSITION is 1-based. Starting at 2 with MAXRESULTS 1 must give the second record of the
    // full list, `all[1]`.
    const json page =
        c.Json("select * from ExchangeRate where AsOfDate = '2025-07-07' STARTPOSITION 2 MAXRESULTS 1")
            ["QueryResponse"];
    ASSERT_EQ(page["ExchangeRate"].size(), 1u);
    EXPECT_EQ(page["ExchangeRate"][0], all["ExchangeRate"][1]);
    // A count query answers with totalCount and no records; totalCount must equal the number of
    // currencies.
    EXPECT_EQ(
        c.Json(
            "select count(*) from ExchangeRate where AsOfDate = '2025-07-07'")["QueryResponse"]["totalCount"],
        currencies);

    const XmlNode root = c.Xml("select * from ExchangeRate where AsOfDate = '2025-07-07'");
    ASSERT_EQ(root.children.at(0).children.size(), static_cast<std::size_t>(currencies));
    EXPECT_EQ(root.children[0].children[0].name, "ExchangeRate");
    EXPECT_EQ(root.children[0].children[0].Child("Id"), nullptr);

    // Every query here must be refused with status 400 and code 4001, and the Detail text must
    // name the field at fault. The cases are: no AsOfDate filter, a filter on another field only,
    // a day that does not exist, an unquoted date, and a filter on Rate.
    struct Refused {
        std::string query;
        std::string inDetail;
    } refused[] = {
        {"select * from ExchangeRate", "AsOfDate"},
        {"select * from ExchangeRate where SourceCurrencyCode = 'EUR'", "AsOfDate"},
        {"select * from ExchangeRate where AsOfDate = '2025-02-30'", "AsOfDate"},
        {"select * from ExchangeRate where AsOfDate = 2025-07-07", "AsOfDate"},
        {"select * from ExchangeRate where Rate = '1'", "Rate"},
    };
    for (const auto& f : refused) {
        const Answer a = c.r.Query(f.query, c.token, true);
        EXPECT_EQ(a.status, 400) << f.query;
        const json error = json::parse(a.body)["Fault"]["Error"][0];
        EXPECT_EQ(error["code"], "4001") << f.query;
        EXPECT_NE(error["Detail"].get<std::string>().find(f.inDetail), std::string::npos) << error.dump();
    }
}

// Without multicurrency, the preferences report the flag as false, no currencies exist, and an
// otherwise valid ExchangeRate query gets a 400 ValidationFault with code 6000.
TEST(SandboxNewTypes, ACompanyWithoutMulticurrencyRefusesExchangeRatesAndHasNoCurrencies)
{
    Company c(false);
    const json prefs = json::parse(c.r.Api(c.r.sandbox().RealmId() + "/preferences", c.token, true).body);
    EXPECT_EQ(prefs["Preferences"]["CurrencyPrefs"]["MultiCurrencyEnabled"], false);
    EXPECT_EQ(c.r.sandbox().EntityCount("CompanyCurrency"), 0);
    // The body is searched for substrings rather than parsed, so the same checks work for both the
    // JSON and the XML answer.
    for (bool jsonForm : {true, false}) {
        const Answer a =
            c.r.Query("select * from ExchangeRate where AsOfDate = '2025-07-07'", c.token, jsonForm);
        EXPECT_EQ(a.status, 400);
        EXPECT_NE(a.body.find("ValidationFault"), std::string::npos);
        EXPECT_NE(a.body.find("6000"), std::string::npos);
        EXPECT_NE(a.body.find("Multicurrency is not enabled"), std::string::npos) << a.body;
    }
}

TEST(SandboxNewTypes, RefundsCarryNegativeAmountsInBothForms)
{
    qbo::SandboxOptions options = Company::Options(false);
    options.entityCounts["TaxPayment"] = 8; // every fourth tax payment is a refund
    Running r(options);
    const std::string token = r.sandbox().IssueTokensFor().accessToken;
    // Each answer must parse: a negative amount once came out as "-123.-45".
    const std::string jsonBody = r.Query("select * from TaxPayment", token, true).body;
    // `json::accept` validates without throwing, so a malformed body is printed instead of
    // aborting in `parse`.
    ASSERT_TRUE(json::accept(jsonBody)) << jsonBody;
    const json answer = json::parse(jsonBody);
    int refunds = 0;
    for (const json& record : answer.at("QueryResponse").at("TaxPayment")) {
        if (!record.at("Refund").get<bool>())
            continue;
        ++refunds;
        EXPECT_LT(record.at("PaymentAmount").get<double>(), 0.0) << record.dump();
    }
    EXPECT_EQ(refunds, 2);
    const std::string xmlBody = r.Query("select * from TaxPayment", token, false).body;
    XmlNode root;
    ASSERT_TRUE(ParseXml(xmlBody, root));
    // Finds the first negative amount in the XML.
    const size_t at = xmlBody.find("<PaymentAmount>-");
    ASSERT_NE(at, std::string::npos) << xmlBody;
    // The offset 15 is the length of "<PaymentAmount>". The substring runs from there up to the
    // next '<', so it holds the value alone, for example "-123.45".
    const std::string amount = xmlBody.substr(at + 15, xmlBody.find('<', at + 15) - at - 15);
    // `find` and `rfind` return the same position only when there is at most one dot.
    EXPECT_EQ(amount.find('.'), amount.rfind('.')) << amount;
    // A minus sign may appear only as the first character.
    EXPECT_EQ(amount.find('-', 1), std::string::npos) << amount;
}
