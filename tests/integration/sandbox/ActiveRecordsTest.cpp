// Inactive records of the name lists: hidden by default, selected by the Active condition, counted
// alike by count(*), and still referred to by old transactions.

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace sandboxtest;
using nlohmann::json;

namespace {

// The twelve entities treated as name lists. Only these are expected to hold inactive records, and
// the count test uses membership here to decide whether to also query with "Active in (true,
// false)".
const char* const kNameLists[] = {"Account", "Budget",        "Class",   "Customer", "Department", "Employee",
                                  "Item",    "PaymentMethod", "TaxCode", "TaxRate",  "Term",       "Vendor"};

// Fixture over a Small, multicurrency sandbox with rateLimitPerMinute set to 0. One access token
// is issued at construction and reused by every query in the test.
class SandboxActive : public ::testing::Test {
protected:
    // The token is taken from r's sandbox, so r must be built first. Members initialise in
    // declaration order, and r is declared before token.
    SandboxActive() : r(Options()), token(r.sandbox().IssueTokensFor().accessToken) {}
    static qbo::SandboxOptions Options()
    {
        qbo::SandboxOptions o;
        o.size = qbo::CompanySize::Small;
        o.rateLimitPerMinute = 0;
        o.multicurrency = true;
        return o;
    }
    // Every record a statement pages through, following the pages to the empty one.
    std::vector<json> PageAll(const std::string& statement, bool jsonForm)
    {
        std::vector<json> records;
        // Pages of 1000 start at positions 1, 1001, 2001 and so on. The loop ends only on a
        // non-200 answer or on a page with no records, so exactly 1000 records cost two queries,
        // the second one empty.
        for (long start = 1;; start += 1000) {
            const std::string q = statement + " STARTPOSITION " + std::to_string(start) + " MAXRESULTS 1000";
            const Answer a = r.Query(q, token, jsonForm);
            EXPECT_EQ(a.status, 200) << q << "\n" << a.body.substr(0, 300);
            if (a.status != 200) {
                break;
            }
            std::size_t n = 0;
            if (jsonForm) {
                // QueryResponse holds the record array under the entity's name next to scalar
                // fields such as startPosition. Only array members are collected, so n is the size
                // of the last array seen.
                const json qr = json::parse(a.body)["QueryResponse"];
                for (const auto& [key, value] : qr.items()) {
                    if (value.is_array()) {
                        for (const json& record : value) {
                            records.push_back(record);
                        }
                        n = value.size();
                    }
                }
            } else {
                // The XML form keeps only each record's Id, wrapped in a json object so callers
                // can read records[i]["Id"] in either form. A record without an Id child gets an
                // empty string.
                XmlNode root;
                EXPECT_TRUE(ParseXml(a.body, root)) << q;
                for (const XmlNode& record : root.children.at(0).children) {
                    const XmlNode* id = record.Child("Id");
                    records.push_back(json{{"Id", id ? id->text : std::string()}});
                }
                n = root.children.at(0).children.size();
            }
            // An empty page is the only normal end of paging.
            if (n == 0) {
                break;
            }
        }
        return records;
    }
    // In JSON the totalCount field is read, with -1 when it is absent, so a missing count can
    // never equal an expected count of zero. In XML, totalCount is an attribute of the root's
    // first child, and at() and stol throw when it is missing or not numeric.
    long Count(const std::string& statement, bool jsonForm)
    {
        const Answer a = r.Query(statement, token, jsonForm);
        EXPECT_EQ(a.status, 200) << statement << "\n" << a.body.substr(0, 300);
        if (jsonForm) {
            return json::parse(a.body)["QueryResponse"].value("totalCount", -1L);
        }
        XmlNode root;
        EXPECT_TRUE(ParseXml(a.body, root));
        return std::stol(root.children.at(0).attributes.at("totalCount"));
    }
    Running r;
    std::string token;
};

} // namespace

TEST_F(SandboxActive, NameListsHoldAFewInactiveRecordsNamedAsTheWebUiDoes)
{
    for (const char* entity : kNameLists) {
        SCOPED_TRACE(entity);
        // Inactive records are derived as all minus active, using the sandbox's own counts rather
        // than a query.
        const long all = r.sandbox().EntityCount(entity), active = r.sandbox().ActiveCount(entity);
        const long inactive = all - active;
        // Lists with fewer than three records may have no inactive ones at all.
        if (all >= 3) {
            EXPECT_GE(inactive, 1);
        }
        // This bounds the inactive records to about ten percent plus one. For example, with all =
        // 50 the bound is 50*10+100 = 600, so inactive may be up to 6; with all = 0 it is 1+100,
        // allowing one.
        EXPECT_LE(inactive * 100, std::max(1L, all * 10) + 100) << "about 5-10 %";
        const std::string key = entity;
        bool renamed = false;
        for (const json& record :
             PageAll(std::string("select * from ") + entity + " where Active = false", true)) {
            EXPECT_EQ(record["Active"], false);
            // Records carrying DisplayName are judged by it; all others are judged by Name.
            const std::string name = record.contains("DisplayName") ? record["DisplayName"] : record["Name"];
            renamed = renamed || name.ends_with(" (deleted)");
        }
        // The renaming is required only when there are at least two inactive records, so a single
        // inactive record may keep its plain name.
        if (inactive >= 2) {
            EXPECT_TRUE(renamed) << "some inactive records are renamed \"<name> (deleted)\"";
        }
    }
    // These three lists must hold at least two inactive records each, which also makes the
    // renaming check above apply to them.
    for (const char* entity : {"Customer", "Vendor", "Item"}) {
        EXPECT_GE(r.sandbox().EntityCount(entity) - r.sandbox().ActiveCount(entity), 2) << entity;
    }
}

TEST_F(SandboxActive, ActiveConditionsInEverySpellingSelectTheirRecords)
{
    // Expected counts come from the sandbox directly. The empty condition expects only the active
    // records, so inactive ones are hidden by default, and the variants differ only in case,
    // spacing and value order.
    const long all = r.sandbox().EntityCount("Vendor"), active = r.sandbox().ActiveCount("Vendor");
    struct Case {
        std::string where;
        long expected;
    } cases[] = {
        {"", active},
        {" where Active = true", active},
        {" WHERE active=TRUE", active},
        {" where  Active   =   True ", active},
        {" where Active = false", all - active},
        {" where ACTIVE = False", all - active},
        {" where Active in (true,false)", all},
        {" where Active in(true, false)", all},
        {" where Active IN ( false , true )", all},
        {" Where Active In (FALSE,TRUE)", all},
        {" where Active in (true)", active},
        {" where Active in (false)", all - active},
    };
    for (const auto& c : cases) {
        // Every case runs once in JSON and once in XML.
        for (bool jsonForm : {true, false}) {
            SCOPED_TRACE(c.where + (jsonForm ? " json" : " xml"));
            const std::vector<json> records = PageAll("select * from Vendor" + c.where, jsonForm);
            // The assertion ends the test at the first wrong record count, before the ordering
            // loop runs.
            ASSERT_EQ(static_cast<long>(records.size()), c.expected);
            // Ids are compared as numbers through stol, so "9" comes before "10". Strict less-than
            // also rejects an Id that appears on two pages.
            for (std::size_t i = 1; i < records.size(); ++i) {
                EXPECT_LT(std::stol(records[i - 1]["Id"].get<std::string>()),
                          std::stol(records[i]["Id"].get<std::string>()))
                    << "pages in Id order";
            }
            // count(*) with the same condition must report exactly the number of records paged
            // through.
            EXPECT_EQ(Count("select count(*) from Vendor" + c.where, jsonForm), c.expected);
        }
    }
}

TEST_F(SandboxActive, SmallPagesOverActiveRecordsAreStableAndComplete)
{
    // Pages of 7 over the customers, active only and inactive only: together exactly all Ids.
    std::set<std::string> seen;
    // Both passes share one set, so an Id returned both as active and as inactive also fails the
    // insert check.
    for (const char* where : {" where Active = true", " where Active = false"}) {
        std::string previous;
        // Pages start at 1, 8, 15 and so on, seven records at a time.
        for (long start = 1;; start += 7) {
            const std::string q = std::string("select * from Customer") + where + " STARTPOSITION " +
                                  std::to_string(start) + " MAXRESULTS 7";
            // Only the JSON form is used here, and the answer's status is not checked before
            // parsing.
            const json qr = json::parse(r.Query(q, token, true).body)["QueryResponse"];
            // A page without a Customer array ends the pass.
            if (!qr.contains("Customer")) {
                break;
            }
            // The startPosition echoed back must equal the one asked for.
            EXPECT_EQ(qr["startPosition"], start);
            for (const json& c : qr["Customer"]) {
                EXPECT_TRUE(seen.insert(c["Id"].get<std::string>()).second) << "Id on two pages";
            }
            // Once start passes 2000 the test fails and FAIL returns from it, so a server that
            // never sends an empty page cannot loop forever.
            if (start > 2000) {
                FAIL() << "paging does not end";
            }
        }
    }
    // The union of both passes must equal EntityCount, so every customer, active or not, is seen
    // exactly once.
    EXPECT_EQ(static_cast<long>(seen.size()), r.sandbox().EntityCount("Customer"));
}

TEST_F(SandboxActive, CountEqualsTheRecordsPagedThroughForEveryQueryableType)
{
    for (const std::string& entity : qbo::Sandbox::QueryableEntities()) {
        // These two entities are left out of the comparison.
        if (entity == "CompanyInfo" || entity == "Preferences") {
            continue;
        }
        // ExchangeRate is queried only with its AsOfDate condition for one date. Its paged count
        // is still compared with ActiveCount below.
        const std::string from =
            entity == "ExchangeRate" ? "from ExchangeRate where AsOfDate = '2025-06-30'" : "from " + entity;
        const bool named =
            std::find(std::begin(kNameLists), std::end(kNameLists), entity) != std::end(kNameLists);
        // The second condition runs only for name lists; every other entity runs with no where
        // clause.
        for (const std::string& where : {std::string(), std::string(" where Active in (true, false)")}) {
            if (!where.empty() && !named) {
                continue;
            }
            for (bool jsonForm : {true, false}) {
                SCOPED_TRACE(entity + where + (jsonForm ? " json" : " xml"));
                const long paged = static_cast<long>(PageAll("select * " + from + where, jsonForm).size());
                EXPECT_EQ(Count("select count(*) " + from + where, jsonForm), paged);
                // Without a condition the paged count must equal ActiveCount; with both Active
                // values it must equal EntityCount.
                EXPECT_EQ(paged,
                          where.empty() ? r.sandbox().ActiveCount(entity) : r.sandbox().EntityCount(entity));
            }
        }
    }
}

TEST_F(SandboxActive, OldTransactionsReferToInactiveCustomers)
{
    std::set<std::string> inactive;
    // The Ids of inactive customers are gathered first, then each invoice's CustomerRef value is
    // looked up among them.
    for (const json& c : PageAll("select * from Customer where Active = false", true)) {
        inactive.insert(c["Id"].get<std::string>());
    }
    int referring = 0;
    for (const json& invoice : PageAll("select * from Invoice", true)) {
        // The bool result adds 1 for each invoice whose customer is inactive.
        referring += inactive.count(invoice["CustomerRef"]["value"].get<std::string>()) > 0;
    }
    EXPECT_GT(referring, 0);
}

// By the check below, code 4000 pairs with a QueryParserError detail and 4001 with a
// QueryValidationError. The 4000 cases are incomplete or unparsable conditions, "or", orderby and
// an unterminated string. The 4001 cases parse but use an unsupported operator, field, value or
// entity.
TEST_F(SandboxActive, OtherConditionsAreRefusedWithQueryFaults)
{
    struct Case {
        std::string query;
        std::string code;
    } cases[] = {
        {"select * from Customer where", "4000"},
        {"select * from Customer where Active", "4000"},
        {"select * from Customer where Active = ", "4000"},
        {"select * from Customer where Active in (true", "4000"},
        {"select * from Customer where Active in true", "4000"},
        {"select * from Customer where Active = true or Active = false", "4000"},
        {"select * from Customer where Active = true orderby Id", "4000"},
        {"select * from Customer where DisplayName = 'x", "4000"},
        {"select * from Customer where Active = maybe", "4001"},
        {"select * from Customer where Active = 'true'", "4001"},
        {"select * from Customer where Active != true", "4001"},
        {"select * from Customer where Id > '5'", "4001"},
        {"select * from Customer where DisplayName like 'A%'", "4001"},
        {"select * from Customer where Active = true and DisplayName = 'x'", "4001"},
        {"select * from Invoice where Active = true", "4001"},
        {"select count(*) from Attachable where Active = false", "4001"},
        {"select * from CompanyInfo where Active = true", "4001"},
        {"select * from ExchangeRate where Active = true", "4001"},
    };
    for (const auto& c : cases) {
        for (bool jsonForm : {true, false}) {
            SCOPED_TRACE(c.query + (jsonForm ? " json" : " xml"));
            const Answer a = r.Query(c.query, token, jsonForm);
            EXPECT_EQ(a.status, 400);
            if (jsonForm) {
                const json f = json::parse(a.body)["Fault"];
                EXPECT_EQ(f["type"], "ValidationFault");
                EXPECT_EQ(f["Error"][0]["code"], c.code);
                const std::string detail = f["Error"][0]["Detail"];
                // rfind at position 0 tests whether the detail starts with the expected prefix.
                EXPECT_EQ(detail.rfind(c.code == "4000" ? "QueryParserError" : "QueryValidationError", 0), 0u)
                    << detail;
            } else {
                XmlNode root;
                ASSERT_TRUE(ParseXml(a.body, root));
                ASSERT_NE(root.Child("Fault"), nullptr);
                // The XML form checks only the code attribute of the Fault's Error child; the
                // Error child itself is not checked for null.
                EXPECT_EQ(root.Child("Fault")->Child("Error")->attributes.at("code"), c.code);
            }
        }
    }
}
